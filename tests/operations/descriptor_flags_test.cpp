// Every descriptor that the helper's code and its platform code open is
// close-on-exec, so that no tool the helper starts can inherit it, whatever
// thread opened it. (The tool runner also closes every descriptor above
// standard error in the tool; these tests check the flags themselves.)

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "helper/file_access.h"
#include "platform/codesign/file_reading.h"
#include "platform/codesign/pem_certificates.h"
#include "platform/codesign/process_identity.h"
#include "tests/support/temporary_folder.h"

namespace helper {
namespace {

std::set<int> descriptorsWithoutCloseOnExec() {
  std::set<int> found;
  DIR* descriptors = ::opendir("/proc/self/fd");
  while (const dirent* entry = ::readdir(descriptors)) {
    const int descriptor = std::atoi(entry->d_name);
    const int flags = entry->d_name[0] == '.' ? -1 : ::fcntl(descriptor, F_GETFD);
    if (descriptor != ::dirfd(descriptors) && flags >= 0 && (flags & FD_CLOEXEC) == 0) {
      found.insert(descriptor);
    }
  }
  ::closedir(descriptors);
  return found;
}

class DescriptorFlags : public ::testing::Test {
 protected:
  void SetUp() override { std::ofstream(pemFile) << "not a certificate\n"; }

  // Those the test process was started with do not count.
  std::set<int> openedWithoutCloseOnExec() const {
    std::set<int> found = descriptorsWithoutCloseOnExec();
    for (const int descriptor : inherited) {
      found.erase(descriptor);
    }
    return found;
  }

  const std::set<int> inherited = descriptorsWithoutCloseOnExec();
  test_support::TemporaryFolder directory;
  const std::string pemFile = directory / "anchor.pem";
};

TEST_F(DescriptorFlags, DescriptorsThatTheHelpersCodeHoldsAreCloseOnExec) {
  const OpenDirectory folder = FileAccess().openDirectory(directory.path());
  const platform::codesign::BioPtr pem = platform::codesign::openPemFile(pemFile);
  const helper::FileDescriptor file = platform::codesign::openForReading(pemFile);
  EXPECT_EQ(openedWithoutCloseOnExec(), std::set<int>{});
}

// Some are open only for a moment; a thread opens them over and over while
// the test looks.
TEST_F(DescriptorFlags, DescriptorsOpenedForAMomentAreCloseOnExec) {
  std::atomic<bool> stop = false;
  std::atomic<int> rounds = 0;
  std::thread opener([&] {
    while (!stop) {
      platform::codesign::processStartTime(::getpid());
      try {
        platform::codesign::readPemCertificates(pemFile);
      } catch (const std::exception&) {
      }
      ++rounds;
    }
  });
  std::set<int> found;
  for (int look = 0; look < 20'000 && found.empty(); ++look) {
    found = openedWithoutCloseOnExec();
  }
  stop = true;
  opener.join();
  EXPECT_EQ(found, std::set<int>{});
  EXPECT_GT(rounds, 0);
}

}  // namespace
}  // namespace helper
