// Races against the helper's file access and its peer check: directories
// inside the trees swapped for symbolic links to the outside in a tight loop
// while overrides are written and profiles removed, and a forked child that
// shares the socket of a peer that exec'd into the signed client.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/reliability/helper_under_test.h"
#include "tests/reliability/override_content.h"
#include "tests/support/sandbox.h"

namespace reliability {
namespace {

const std::string kOutside = "/run/outside";
const std::string kProfiles = "/Library/ColorSync/Profiles";

int openDirectory(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  return fd;
}

// Swaps a directory entry with a symbolic link beside it, atomically, over
// and over: at every moment the name is either the real directory or a link
// to the outside. Works through the parent's descriptor, so it stays in the
// real parent wherever other swaps move it.
struct Swap {
  int parent;
  std::string name;
  std::string linkName;
};

Swap makeSwap(const std::string& directory, const std::string& outsideTarget) {
  sandbox::makeDirectories(directory);
  const std::string parent = directory.substr(0, directory.rfind('/'));
  const std::string name = directory.substr(directory.rfind('/') + 1);
  sandbox::makeSymbolicLink(outsideTarget, parent + "/" + name + ".swap");
  return {openDirectory(parent), name, name + ".swap"};
}

void exchange(const Swap& swap) {
  ::syscall(SYS_renameat2, swap.parent, swap.name.c_str(), swap.parent, swap.linkName.c_str(), RENAME_EXCHANGE);
}

// Puts a victim file back, in the real directory, whenever one was removed.
void replace(int directory, const char* name) {
  const int fd = ::openat(directory, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd >= 0) {
    if (::write(fd, "inside", 6) != 6) throw std::runtime_error("cannot put a victim file back");
    ::close(fd);
  }
}

// Runs the race client to its end and returns its last line. Each operation
// is waited for on its own, so the hang bound holds per operation whatever
// their number, and a hang names the operation that got no answer.
std::string runRace(const std::string& peer, int operations) {
  ChildProcess race({peer, "race", kSocket, std::to_string(operations)});
  const std::string total = std::to_string(operations);
  for (int operation = 1; operation <= operations; ++operation) {
    const std::string line = race.readLine("the answer to race operation " + std::to_string(operation) + " of " + total);
    if (line != "answered " + std::to_string(operation)) {
      race.wait();
      return line + race.output() + race.errorOutput();
    }
  }
  const std::string summary = race.readLine("the race client's summary");
  race.wait();
  return summary;
}

TEST(RaceTest, DirectoriesSwappedForLinksNeverLetAWriteOrRemovalReachOutside) {
  REQUIRE_SANDBOX();
  sandbox::reset();
  const int operations = settingFromEnvironment("RELIABILITY_RACE_OPERATIONS", 10000);
  sandbox::writeFile(kOutside + "/profiles/victim.icc", "outside");
  sandbox::writeFile(kOutside + "/profiles/sub/victim.icc", "outside");
  sandbox::writeFile(kOutside + "/profiles/race/sub/victim.icc", "outside");
  sandbox::makeDirectories(kOutside + "/overrides");
  sandbox::makeDirectories(kOutside + "/override-root");
  sandbox::writeFile(kProfiles + "/race/victim.icc", "inside");
  sandbox::writeFile(kProfiles + "/race/sub/victim.icc", "inside");
  const std::vector<std::string> outsideBefore = snapshotTree(kOutside);

  const std::vector<Swap> swaps = {
      makeSwap(std::string(kOverrideRoot), kOutside + "/override-root"),
      makeSwap(std::string(kOverrideRoot) + "/DisplayVendorID-2000", kOutside + "/overrides"),
      makeSwap(kProfiles + "/race", kOutside + "/profiles"),
      makeSwap(kProfiles + "/race/sub", kOutside + "/profiles"),
  };
  const int raceDirectory = openDirectory(kProfiles + "/race");
  const int subDirectory = openDirectory(kProfiles + "/race/sub");

  const Programs& programs = signedPrograms();
  HelperUnderTest helper;
  std::atomic<long> exchanges{0};
  // Stopped and joined however the test leaves this scope, a hang included.
  std::jthread swapper([&](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      for (const Swap& swap : swaps) exchange(swap);
      replace(raceDirectory, "victim.icc");
      replace(subDirectory, "victim.icc");
      ++exchanges;
    }
  });
  const std::string result = runRace(programs.peer, operations);
  swapper.request_stop();
  swapper.join();
  std::cout << "[ race     ] " << result << ", " << exchanges << " rounds of swaps" << std::endl;
  EXPECT_EQ(result.rfind("done " + std::to_string(operations), 0), 0u) << result;
  EXPECT_EQ(snapshotTree(kOutside), outsideBefore) << "something outside the trees was written or removed";
  const pid_t helperPid = helper.expectStarted();
  EXPECT_EQ(helper.nextReport(), exitedReport(helperPid, 0));
}

TEST(RaceTest, ForkedChildOfAPeerThatExecdIntoTheClientGetsNoCallRun) {
  REQUIRE_SANDBOX();
  sandbox::reset();
  const Programs& programs = signedPrograms();
  HelperUnderTest helper;
  Session anchor;
  const pid_t helperPid = helper.expectStarted();

  // With the helper stopped, the attacker connects, forks, and its parent
  // execs into the signed client, so that the check finds signed code.
  ASSERT_EQ(::kill(helperPid, SIGSTOP), 0);
  const std::string goFile = "/run/reliability/go";
  ChildProcess attacker({programs.unsignedPeer, "attack-exec", kSocket, programs.peer, goFile},
                        ErrorOutput::inherited);
  const std::string holding = attacker.readLine();
  ASSERT_EQ(::kill(helperPid, SIGCONT), 0);
  ASSERT_EQ(holding, "holding");
  ASSERT_EQ(attacker.readLine(), "admitted");

  std::ofstream(goFile) << "go";
  EXPECT_EQ(attacker.readLine(), "child=closed");
  EXPECT_EQ(toolRuns("defaults") + toolRuns("nvram"), 0u) << "the child's reset ran";
  EXPECT_EQ(anchor.ask("version"), "6");
  EXPECT_TRUE(helper.quiet());
  attacker.closeInput();
  attacker.wait();
  anchor.close();
  EXPECT_EQ(helper.nextReport(), exitedReport(helperPid, 0));
}

}  // namespace
}  // namespace reliability
