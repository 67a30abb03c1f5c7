#include "platform/ipc/listening_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "helper/platform_error.h"
#include "platform/ipc/valid_utf8.h"
#include "tests/support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::ipc::bindListeningSocket;

class ListeningSocketTest : public ::testing::Test {
 protected:
  test_support::TemporaryFolder folder;
  std::string path = folder / "service.sock";
};

TEST_F(ListeningSocketTest, EveryUserMayConnectAndCredentialsArePassed) {
  const auto socket = bindListeningSocket(path);
  struct stat status {};
  ASSERT_EQ(::lstat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  EXPECT_EQ(status.st_mode & 07777, 0666u);
  int passCredentials = 0;
  socklen_t length = sizeof passCredentials;
  ASSERT_EQ(::getsockopt(socket.get(), SOL_SOCKET, SO_PASSCRED, &passCredentials, &length), 0);
  EXPECT_EQ(passCredentials, 1);
}

TEST_F(ListeningSocketTest, ReplacesASocketNobodyListensOn) {
  bindListeningSocket(path);  // closed again at once: a stale socket file stays
  ASSERT_TRUE(fs::exists(path));
  EXPECT_NO_THROW(bindListeningSocket(path));
}

TEST_F(ListeningSocketTest, LeavesALiveSocketAndAnythingElseAlone) {
  {
    const auto live = bindListeningSocket(path);
    EXPECT_THROW(bindListeningSocket(path), helper::PlatformError);
    EXPECT_TRUE(fs::exists(path));
  }
  fs::remove(path);
  std::ofstream(path) << "not a socket";
  EXPECT_THROW(bindListeningSocket(path), helper::PlatformError);
  EXPECT_TRUE(fs::is_regular_file(path));
}

TEST(ValidUtf8, KeepsUtf8AndReplacesEverythingElse) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x96\xA5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x96\xA5"},
      {"nul\0here"s, "nul\xEF\xBF\xBDhere"},
      {"lone \x80 continuation", "lone \xEF\xBF\xBD continuation"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"beyond \xF4\x90\x80\x80", "beyond \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"cut \xE2\x82", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(platform::ipc::toValidUtf8(text), expected) << text;
  }
}

}  // namespace
