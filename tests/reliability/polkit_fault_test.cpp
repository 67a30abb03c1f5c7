// polkitd stopped in the middle of an authorization check and then killed:
// the check ends in a refusal (errAuthorizationInternal) instead of hanging,
// nothing is changed, and later checks are refused at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "tests/reliability/helper_under_test.h"
#include "tests/reliability/override_content.h"
#include "tests/support/sandbox.h"

namespace reliability {
namespace {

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
  // Give the check time to reach the stopped daemon; the outcome is the
  // same refusal if it only gets there after the kill.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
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
