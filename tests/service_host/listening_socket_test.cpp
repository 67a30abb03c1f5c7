/*
 * Checks how the service's listening socket is obtained, either bound at a path or taken over from
 * systemd's activation, and how text is made valid UTF-8. The binding tests work on a path in a
 * temporary folder. The activation tests put real sockets on the descriptors from 3 upwards, set
 * the LISTEN_ variables and reduce what openServiceSocket does to one string to compare.
 * Descriptors, variables and socket files belong to the whole process or sandbox, so each
 * activation case has to clear up before the next.
 */
#include "platform/ipc/listening_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "protocol/bus_names.h"
#include "protocol/platform_error.h"
#include "protocol/unicode_text.h"
#include "tests/support/sandbox.h"
#include "tests/support/temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using platform::ipc::bindListeningSocket;
using helper::FileDescriptor;

class ListeningSocketTest : public ::testing::Test {
 protected:
  test_support::TemporaryFolder folder;
  std::string path = folder / "service.sock";
};

TEST_F(ListeningSocketTest, EveryUserMayConnectAndCredentialsArePassed) {
  const auto socket = bindListeningSocket(path);
  struct stat status {};
  // lstat looks at the path itself, so a symbolic link to a socket would not pass.
  ASSERT_EQ(::lstat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  // Connecting to a Unix socket needs write permission on its file, so every class of user must
  // have it, whatever the umask.
  EXPECT_EQ(status.st_mode & 07777, 0666u);
  int passCredentials = 0;
  socklen_t length = sizeof passCredentials;
  ASSERT_EQ(::getsockopt(socket.get(), SOL_SOCKET, SO_PASSCRED, &passCredentials, &length), 0);
  EXPECT_EQ(passCredentials, 1);
}

TEST_F(ListeningSocketTest, ReplacesASocketNobodyListensOn) {
  bindListeningSocket(path);  // closed again at once: a stale socket file stays
  ASSERT_TRUE(fs::exists(path));
  // Binding to a path that exists fails, so this passes only if the stale file is removed first.
  EXPECT_NO_THROW(bindListeningSocket(path));
}

TEST_F(ListeningSocketTest, LeavesALiveSocketAndAnythingElseAlone) {
  {
    // The socket must stay open through this block: a listener behind the file is what sets it
    // apart from the stale one above.
    const auto live = bindListeningSocket(path);
    EXPECT_THROW(bindListeningSocket(path), protocol::PlatformError);
    EXPECT_TRUE(fs::exists(path));
  }
  // Closing the socket left its file behind, and a socket file cannot be opened for writing as a
  // regular file.
  fs::remove(path);
  std::ofstream(path) << "not a socket";
  EXPECT_THROW(bindListeningSocket(path), protocol::PlatformError);
  EXPECT_TRUE(fs::is_regular_file(path));
}

// The socket that systemd passes on activation: exactly one, a listening
// stream socket at the service's own path; anything else is refused, and
// sockets passed to another process are not the helper's. In the sandbox,
// whose /run is its own.
constexpr const char* kActivatedService = "org.example.activation-test";
const std::string kActivatedPath = protocol::serviceSocketPath(kActivatedService);

// Failures are recorded with EXPECT because ASSERT cannot be used in a function that returns a
// value; the descriptor is returned even then.
FileDescriptor unixSocket(int type, const std::string& path, bool listening) {
  FileDescriptor socket(::socket(AF_UNIX, type | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and the last byte is never written, so the path stays terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
  if (listening) {
    EXPECT_EQ(::listen(socket.get(), 4), 0);
  }
  return socket;
}

// What openServiceSocket makes of the sockets on descriptors 3, 4, ... and
// LISTEN_PID, LISTEN_FDS: "taken" (descriptor 3), "bound" (a socket it bound
// itself) or the error's text. The test's own descriptors 3, 4, ... are put
// back afterwards.
std::string activationOutcome(std::vector<FileDescriptor> passed, pid_t listenPid) {
  std::vector<int> saved;
  for (std::size_t index = 0; index < passed.size(); ++index) {
    const int target = SD_LISTEN_FDS_START + static_cast<int>(index);
    // Keeps a copy at 100 or above, out of the way of the targets. If the target was not open this
    // gives -1, which tells the loop below to close it rather than restore it.
    saved.push_back(::fcntl(target, F_DUPFD_CLOEXEC, 100));
    ::dup2(passed[index].get(), target);
  }
  ::setenv("LISTEN_PID", std::to_string(listenPid).c_str(), 1);
  ::setenv("LISTEN_FDS", std::to_string(passed.size()).c_str(), 1);
  std::string outcome;
  try {
    const FileDescriptor opened = platform::ipc::openServiceSocket(kActivatedService);
    // The number tells the two apart: descriptor 3 is occupied by a passed socket, so one that the
    // call binds itself gets another number.
    outcome = opened.get() == SD_LISTEN_FDS_START ? "taken" : "bound";
    int passCredentials = 0;
    socklen_t length = sizeof passCredentials;
    ::getsockopt(opened.get(), SOL_SOCKET, SO_PASSCRED, &passCredentials, &length);
    // Both ways of getting the socket must leave the option set; the suffix makes the comparison
    // fail otherwise.
    if (passCredentials != 1) outcome += " without SO_PASSCRED";
  } catch (const protocol::PlatformError& error) {
    outcome = error.what();
  }
  // Checked after a refusal as well as after a success.
  EXPECT_EQ(std::getenv("LISTEN_FDS"), nullptr) << "the activation variables reach what the helper starts";
  for (std::size_t index = 0; index < saved.size(); ++index) {
    const int target = SD_LISTEN_FDS_START + static_cast<int>(index);
    if (saved[index] >= 0) {
      ::dup2(saved[index], target);
      ::close(saved[index]);
    } else {
      ::close(target);
    }
  }
  // Each case binds this path afresh, which a file left by this one would prevent. Removing a file
  // that is not there is no error.
  fs::remove(kActivatedPath);
  return outcome;
}

struct ActivationCase {
  const char* name;
  // A function rather than ready sockets, since several cases bind the same path and so cannot all
  // exist at once.
  std::function<std::vector<FileDescriptor>()> sockets;
  bool forThisProcess;
  std::string outcome;
};

TEST(ActivationSocket, OnlyOneListeningStreamSocketAtTheServicePathIsTaken) {
  REQUIRE_SANDBOX();
  const std::string elsewhere = "/run/activation-test-elsewhere.sock";
  const std::string refused = "The activation socket is not a listening stream socket at " + kActivatedPath;
  // Moves the socket into the vector; an initializer list would have to copy it.
  const auto one = [](FileDescriptor socket) {
    std::vector<FileDescriptor> sockets;
    sockets.push_back(std::move(socket));
    return sockets;
  };
  const ActivationCase cases[] = {
      {"one listening stream socket at the path", [&] { return one(unixSocket(SOCK_STREAM, kActivatedPath, true)); },
       true, "taken"},
      {"two sockets",
       [&] {
         // Both sockets are listening stream sockets and the first is at the right path, so the
         // number alone is the reason for the refusal.
         std::vector<FileDescriptor> sockets = one(unixSocket(SOCK_STREAM, kActivatedPath, true));
         sockets.push_back(unixSocket(SOCK_STREAM, elsewhere, true));
         return sockets;
       },
       true, "Expected one activation socket, got 2"},
      {"a listening socket at another path", [&] { return one(unixSocket(SOCK_STREAM, elsewhere, true)); }, true,
       refused},
      {"a stream socket that does not listen", [&] { return one(unixSocket(SOCK_STREAM, kActivatedPath, false)); },
       true, refused},
      {"a datagram socket", [&] { return one(unixSocket(SOCK_DGRAM, kActivatedPath, false)); }, true, refused},
      {"sockets passed to another process", [&] { return one(unixSocket(SOCK_STREAM, elsewhere, true)); }, false,
       "bound"},
  };
  for (const ActivationCase& activation : cases) {
    SCOPED_TRACE(activation.name);
    std::vector<FileDescriptor> sockets = activation.sockets();
    // The parent's ID serves as one that is certainly not this process's. The passed socket must
    // then be ignored and a new one bound, with the service path left free for it.
    EXPECT_EQ(activationOutcome(std::move(sockets), activation.forThisProcess ? ::getpid() : ::getppid()),
              activation.outcome);
    fs::remove(elsewhere);
  }
}

TEST(ValidUtf8, KeepsUtf8AndReplacesEverythingElse) {
  using namespace std::string_literals;
  // Each byte outside a valid sequence becomes its own U+FFFD (EF BF BD): the cut E2 82 gives two,
  // the surrogate ED A0 80 three. A NUL is replaced too, and its literal needs the s suffix, or
  // the string would end there.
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
    EXPECT_EQ(protocol::toValidUTF8(text), expected) << text;
  }
}

}  // namespace
