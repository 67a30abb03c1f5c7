// polkitd stopped in the middle of an authorization check and then killed:
// the check ends in a refusal (errAuthorizationInternal) instead of hanging,
// nothing is changed, and later checks are refused at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <thread>

#include "tests/reliability/helper_under_test.h"
#include "tests/reliability/override_content.h"
#include "tests/support/hang_bound.h"
#include "tests/support/sandbox.h"

namespace reliability {
namespace {

// The bytes waiting unread on the Unix sockets of a process (ss's Recv-Q).
long unreadBytesOf(pid_t pid) {
  long unread = 0;
  std::istringstream sockets(test_support::outputOf({"/usr/bin/ss", "-x", "-p"}));
  for (std::string line; std::getline(sockets, line);) {
    if (line.find(",pid=" + std::to_string(pid) + ",") == std::string::npos) continue;
    std::istringstream fields(line);
    std::string netid, state;
    long receiveQueue = 0;
    if (fields >> netid >> state >> receiveQueue) unread += receiveQueue;
  }
  return unread;
}

TEST(PolkitFaultTest, PolkitdStoppedAndThenKilledDuringACheckRefusesInsteadOfHanging) {
  REQUIRE_SANDBOX();
  sandbox::reset();
  signedPrograms();
  HelperUnderTest helper;
  Session session;
  const pid_t helperPid = helper.expectStarted();
  EXPECT_EQ(session.ask("write 7 1 granted 10"), "ok") << "polkitd answers before the fault";

  const pid_t polkitd = polkitdPid();
  ASSERT_GT(polkitd, 0);
  ASSERT_EQ(::kill(polkitd, SIGSTOP), 0);
  std::string answer;
  std::thread caller([&] { answer = session.ask("write 7 2 stopped 10"); });
  // polkitd is killed only once the check waits in its socket, so that what
  // ends is a check that polkitd holds, not one that never reached it.
  EXPECT_TRUE(test_support::eventually([&] { return unreadBytesOf(polkitd) > 0; }))
      << "the check did not reach the stopped polkitd within the hang bound";
  ASSERT_EQ(::kill(polkitd, SIGKILL), 0);
  caller.join();
  EXPECT_EQ(answer.rfind("failed -60008 ", 0), 0u) << answer;
  EXPECT_FALSE(sandbox::exists(overridePath(7, 2)));

  EXPECT_EQ(session.ask("write 7 3 gone 10").rfind("failed -60008 ", 0), 0u) << "polkit unreachable is a refusal";
  EXPECT_FALSE(sandbox::exists(overridePath(7, 3)));
  session.close();
  EXPECT_EQ(helper.nextReport(), exitedReport(helperPid, 0));
}

}  // namespace
}  // namespace reliability
