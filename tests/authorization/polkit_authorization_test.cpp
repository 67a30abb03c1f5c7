// Checks answered by a real polkitd on a private system bus. Run only through
// tests/support/polkit-harness (see tests/support/README-polkit.md).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "helper/authorization_check.h"
#include "helper/operation_purposes.h"
#include "protocol/privileged_helper_error.h"
#include "protocol/authorization_status_texts.h"
#include "platform/authorization/polkit_authorization_services.h"
#include "tests/authorization/peer_process.h"
#include "tests/authorization/test_authentication_agent.h"
#include "tests/support/child_process.h"

namespace {

using authorization_tests::PeerProcess;
using authorization_tests::TestAuthenticationAgent;
using platform::authorization::AuthorizationPeer;
using platform::authorization::PolkitAuthorizationServices;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::uint32_t kCheckFlags =
    helper::kAuthorizationFlagInteractionAllowed | helper::kAuthorizationFlagExtendRights;
constexpr const char* kRight = HELPER_POLKIT_ACTION_ID;
// A bound on polkit's answer short enough for a test to wait it out.
constexpr milliseconds kShortBound{500};
// Far below the product's bound (five minutes), far above what a withdrawn
// or answered check takes.
constexpr milliseconds kPromptly{5000};

std::string harnessMode() {
  const char* mode = std::getenv("POLKIT_HARNESS");
  return mode == nullptr ? "" : mode;
}

// Sets what the harness's rule answers for our right: "allow", "deny",
// "challenge" (administrator authentication), or "" for the action's defaults.
void setVerdict(const std::string& verdict) {
  const std::string path = std::getenv("POLKIT_HARNESS_VERDICT");
  if (verdict.empty()) {
    std::remove(path.c_str());
  } else {
    std::ofstream(path) << verdict << '\n';
  }
}

// create, copy rights, free: the order the helper's check uses.
protocol::AuthorizationStatus checkRight(helper::AuthorizationServices& services, const char* right) {
  helper::AuthorizationRef authorization = nullptr;
  EXPECT_EQ(services.createFromExternalForm({}, &authorization), protocol::errAuthorizationSuccess);
  const auto status = services.copyRights(authorization, right, {}, kCheckFlags);
  EXPECT_EQ(services.free(authorization, helper::kAuthorizationFlagDefaults), protocol::errAuthorizationSuccess);
  return status;
}

// Time since start.
milliseconds since(steady_clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
}

// A connection's two ends: the helper's, which the check watches, and the
// caller's, which the test closes.
class CallerConnection {
 public:
  CallerConnection() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends_) != 0) throw std::runtime_error("socketpair failed");
  }
  ~CallerConnection() {
    ::close(ends_[0]);
    closeCallerEnd();
  }
  CallerConnection(const CallerConnection&) = delete;
  CallerConnection& operator=(const CallerConnection&) = delete;

  int helperEnd() const { return ends_[0]; }
  void closeCallerEnd() {
    if (ends_[1] >= 0) ::close(ends_[1]);
    ends_[1] = -1;
  }

 private:
  int ends_[2] = {-1, -1};
};

pid_t polkitdPid() {
  pid_t pid = -1;
  std::ifstream(std::getenv("POLKIT_HARNESS_POLKITD_PID")) >> pid;
  return pid;
}

class PolkitRunning : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harnessMode(), "full") << "run through tests/support/polkit-harness";
    setVerdict("");
  }
  void TearDown() override { setVerdict(""); }

  PeerProcess process;
  PolkitAuthorizationServices services{process.peer(), {}};
};

// Without an authentication agent a challenge cannot be put to anyone; the
// action's own default for a session-less subject is administrator
// authentication, so "no rule" ends the same way. The peer runs as nobody:
// had the uid of the helper (root) been passed, polkit would grant every case.
TEST_F(PolkitRunning, VerdictsOfTheRuleBecomeAuthorizationStatuses) {
  struct Case {
    const char* verdict;
    protocol::AuthorizationStatus status;
  };
  for (const auto& [verdict, status] :
       {Case{"allow", protocol::errAuthorizationSuccess}, Case{"deny", protocol::errAuthorizationDenied},
        Case{"challenge", protocol::errAuthorizationInteractionNotAllowed},
        Case{"", protocol::errAuthorizationInteractionNotAllowed}}) {
    setVerdict(verdict);
    EXPECT_EQ(checkRight(services, kRight), status) << "verdict '" << verdict << "'";
  }
}

// With an agent for the peer, a challenge is put to a person: the answer is
// the administrator's password or the closed dialog.
TEST_F(PolkitRunning, AChallengeWithAnAgentEndsAsThePersonAnswers) {
  setVerdict("challenge");
  {
    const TestAuthenticationAgent agent(process.peer(), TestAuthenticationAgent::Answer::authenticateAsRoot);
    EXPECT_EQ(checkRight(services, kRight), protocol::errAuthorizationSuccess);
    EXPECT_EQ(agent.authenticationsBegun(), 1);
  }
  {
    const TestAuthenticationAgent agent(process.peer(), TestAuthenticationAgent::Answer::dismiss);
    EXPECT_EQ(checkRight(services, kRight), protocol::errAuthorizationCanceled);
    EXPECT_EQ(agent.authenticationsBegun(), 1);
  }
}

// The bus's usual reply timeout is 25 s; an administrator may take longer.
TEST_F(PolkitRunning, ASlowAdministratorIsStillWaitedFor) {
  setVerdict("challenge");
  const TestAuthenticationAgent agent(process.peer(), TestAuthenticationAgent::Answer::authenticateAsRoot,
                                      std::chrono::seconds(30));
  EXPECT_EQ(checkRight(services, kRight), protocol::errAuthorizationSuccess);
}

TEST_F(PolkitRunning, WithoutInteractionAllowedNoOneIsAsked) {
  setVerdict("challenge");
  const TestAuthenticationAgent agent(process.peer(), TestAuthenticationAgent::Answer::authenticateAsRoot);
  helper::AuthorizationRef authorization = nullptr;
  ASSERT_EQ(services.createFromExternalForm({}, &authorization), protocol::errAuthorizationSuccess);
  EXPECT_EQ(services.copyRights(authorization, kRight, {}, helper::kAuthorizationFlagExtendRights),
            protocol::errAuthorizationInteractionNotAllowed);
  EXPECT_EQ(services.free(authorization, helper::kAuthorizationFlagDefaults), protocol::errAuthorizationSuccess);
  EXPECT_EQ(agent.authenticationsBegun(), 0);
}

TEST_F(PolkitRunning, TheHelpersCheckPassesAGrantAndRepliesToARefusalInOurWords) {
  const protocol::Bytes authorizationData(helper::kAuthorizationExternalFormLength, 0xA5);
  setVerdict("allow");
  EXPECT_NO_THROW(helper::checkAuthorization(authorizationData, services, kRight, {}));

  setVerdict("deny");
  try {
    helper::checkAuthorization(authorizationData, services, kRight, {});
    ADD_FAILURE() << "a refused right passed the check";
  } catch (const protocol::PrivilegedHelperError& error) {
    EXPECT_EQ(error.errorDescription(protocol::AuthorizationStatusTexts()),
              "The system did not grant the administrator authorization.");
    EXPECT_EQ(error.replyStatus(), protocol::errAuthorizationDenied);
  }
}

TEST_F(PolkitRunning, ADeniedReferenceIsStillReleased) {
  setVerdict("deny");
  helper::AuthorizationRef authorization = nullptr;
  ASSERT_EQ(services.createFromExternalForm({}, &authorization), protocol::errAuthorizationSuccess);
  EXPECT_EQ(services.copyRights(authorization, kRight, {}, kCheckFlags), protocol::errAuthorizationDenied);
  EXPECT_EQ(services.free(authorization, helper::kAuthorizationFlagDefaults), protocol::errAuthorizationSuccess);
  EXPECT_EQ(services.copyRights(authorization, kRight, {}, kCheckFlags), protocol::errAuthorizationInvalidRef);
}

TEST_F(PolkitRunning, AnUnknownActionIsAnInternalFailureNotAGrant) {
  setVerdict("allow");
  EXPECT_EQ(checkRight(services, "org.corvantelisma.displays.helper.no-such-right"),
            protocol::errAuthorizationInternal);
}

TEST_F(PolkitRunning, APeerThatHasEndedIsNotGranted) {
  setVerdict("allow");
  PeerProcess ending;
  PolkitAuthorizationServices servicesOfEnded{ending.peer(), {}};
  ending.end();
  EXPECT_EQ(checkRight(servicesOfEnded, kRight), protocol::errAuthorizationInternal);
}

// The same pid with another start time is another program that reused it.
TEST_F(PolkitRunning, APeerWhosePidWasReusedIsNotGranted) {
  setVerdict("allow");
  const AuthorizationPeer real = process.peer();
  PolkitAuthorizationServices servicesOfReplaced{AuthorizationPeer(real.pid, real.startTime + 1, real.uid), {}};
  EXPECT_EQ(checkRight(servicesOfReplaced, kRight), protocol::errAuthorizationInternal);
}

// Each check borrows a bus connection of its own for the time it runs and has
// its own cancellation id, so connections on several threads may check at the
// same time.
TEST_F(PolkitRunning, ChecksOnSeveralThreadsEachGetTheirAnswer) {
  setVerdict("allow");
  std::vector<protocol::AuthorizationStatus> statuses(8, protocol::errAuthorizationInternal);
  std::vector<std::thread> threads;
  for (auto& status : statuses) {
    threads.emplace_back([this, &status] {
      PolkitAuthorizationServices connectionServices{process.peer(), {}};
      status = checkRight(connectionServices, kRight);
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (const auto status : statuses) {
    EXPECT_EQ(status, protocol::errAuthorizationSuccess);
  }
}

// The helper names its operation in the dialog through the check's details
// (polkit takes a root caller's "polkit.message"); the reset says the same
// whatever its NVRAM switch, which is not looked at before the check.
TEST_F(PolkitRunning, TheDialogSaysWhichOperationAsks) {
  setVerdict("challenge");
  const TestAuthenticationAgent agent(process.peer(), TestAuthenticationAgent::Answer::authenticateAsRoot);
  const protocol::Bytes authorizationData(helper::kAuthorizationExternalFormLength, 0xA5);
  for (const helper::AuthorizationEnvironment purpose :
       {helper::applyDisplayOverridesPurpose(), helper::removeColorSyncProfilesPurpose(),
        helper::resetDisplayConfigurationPurpose()}) {
    EXPECT_NO_THROW(helper::checkAuthorization(authorizationData, services, kRight, purpose));
  }
  EXPECT_EQ(agent.messages(),
            (std::vector<std::string>{"Authentication is required to change display overrides.",
                                      "Authentication is required to remove ColorSync profiles.",
                                      "Authentication is required to reset the display configuration."}));
}

// Any other program may check the right without details (pkcheck, here as
// root): the dialog then shows the action's own message, whole.
TEST_F(PolkitRunning, ACheckWithoutDetailsShowsTheActionsOwnMessage) {
  setVerdict("challenge");
  const TestAuthenticationAgent agent(process.peer(), TestAuthenticationAgent::Answer::authenticateAsRoot);
  const platform::authorization::AuthorizationPeer peer = process.peer();
  test_support::ChildProcess pkcheck({"/usr/bin/pkcheck", "--action-id", kRight, "--process",
                                      std::to_string(peer.pid) + "," + std::to_string(peer.startTime) + "," +
                                          std::to_string(peer.uid),
                                      "--allow-user-interaction"});
  const int status = pkcheck.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << pkcheck.output() << pkcheck.errorOutput();
  EXPECT_EQ(agent.messages(),
            (std::vector<std::string>{"Authentication is required to change the system display configuration."}));
}

// A check waits on a dialog that nobody answers, and its caller goes: it
// closes its connection, or it ends. The check is withdrawn at once (the
// dialog closes) and refused as canceled, long before the bound.
TEST_F(PolkitRunning, ACheckWhoseCallerGoesIsWithdrawnAtOnce) {
  setVerdict("challenge");
  for (const bool processEnds : {false, true}) {
    SCOPED_TRACE(processEnds ? "the process ends" : "the connection closes");
    PeerProcess caller;
    CallerConnection connection;
    // A bound of its own, so that a check that is not withdrawn fails the
    // test in a minute rather than five.
    PolkitAuthorizationServices callerServices{
        caller.peer(), {caller.processHandle(), connection.helperEnd()}, std::chrono::minutes(1)};
    const TestAuthenticationAgent agent(caller.peer(), TestAuthenticationAgent::Answer::never);
    auto check = std::async(std::launch::async, [&] { return checkRight(callerServices, kRight); });
    ASSERT_TRUE(agent.awaitAuthenticationsBegun(1, kPromptly)) << "no dialog opened";

    const auto left = steady_clock::now();
    if (processEnds) {
      caller.end();
    } else {
      connection.closeCallerEnd();
    }
    EXPECT_EQ(check.get(), protocol::errAuthorizationCanceled);
    EXPECT_LT(since(left), kPromptly);
    EXPECT_TRUE(agent.awaitAuthenticationsCancelled(1, kPromptly)) << "the dialog stayed open";
  }
}

// A caller that went before its check started (it left while waiting for the
// service lock) gets no dialog: polkit is asked without interaction, so a
// rule's verdict still counts, and an administrator is asked for nobody.
TEST_F(PolkitRunning, ACallerGoneBeforeItsCheckGetsTheRulesVerdictButNoDialog) {
  CallerConnection connection;
  connection.closeCallerEnd();
  PolkitAuthorizationServices servicesOfGone{process.peer(), {process.processHandle(), connection.helperEnd()}};
  const TestAuthenticationAgent agent(process.peer(), TestAuthenticationAgent::Answer::authenticateAsRoot);
  setVerdict("challenge");
  EXPECT_EQ(checkRight(servicesOfGone, kRight), protocol::errAuthorizationInteractionNotAllowed);
  setVerdict("allow");
  EXPECT_EQ(checkRight(servicesOfGone, kRight), protocol::errAuthorizationSuccess);
  EXPECT_EQ(agent.authenticationsBegun(), 0);
}

// Nobody answers the dialog: once the bound has passed the check is
// withdrawn (the dialog closes) and refused as a failure to reach a decision.
TEST_F(PolkitRunning, ACheckUnansweredWithinTheBoundIsWithdrawnAndRefused) {
  setVerdict("challenge");
  PolkitAuthorizationServices bounded{process.peer(), {}, kShortBound};
  const TestAuthenticationAgent agent(process.peer(), TestAuthenticationAgent::Answer::never);
  const auto started = steady_clock::now();
  EXPECT_EQ(checkRight(bounded, kRight), protocol::errAuthorizationInternal);
  const milliseconds waited = since(started);
  EXPECT_GE(waited, kShortBound);
  EXPECT_LT(waited, kShortBound + kPromptly);
  EXPECT_EQ(agent.authenticationsBegun(), 1);
  EXPECT_TRUE(agent.awaitAuthenticationsCancelled(1, kPromptly)) << "the dialog stayed open";
}

// polkitd stopped (SIGSTOP) takes the check and never answers: it is refused
// once the bound has passed, and no later, since withdrawing it does not wait
// for the stopped daemon either. Running again, polkitd answers the next check.
TEST_F(PolkitRunning, AStoppedPolkitdIsAFailureToDecideOnceTheBoundHasPassed) {
  setVerdict("allow");
  PolkitAuthorizationServices bounded{process.peer(), {}, kShortBound};
  const pid_t polkitd = polkitdPid();
  ASSERT_GT(polkitd, 0);
  ASSERT_EQ(::kill(polkitd, SIGSTOP), 0);
  const auto started = steady_clock::now();
  const protocol::AuthorizationStatus status = checkRight(bounded, kRight);
  const milliseconds waited = since(started);
  ASSERT_EQ(::kill(polkitd, SIGCONT), 0);
  EXPECT_EQ(status, protocol::errAuthorizationInternal);
  EXPECT_GE(waited, kShortBound);
  EXPECT_LT(waited, kShortBound + kPromptly);
  EXPECT_EQ(checkRight(bounded, kRight), protocol::errAuthorizationSuccess);
}

// The system bus and polkitd restart between two checks (an upgrade of
// either): the connection kept from the first check is found closed, and the
// second check is answered by the new polkitd, a refusal of its rule rather
// than a failure to reach it.
TEST_F(PolkitRunning, AfterTheSystemBusRestartsChecksGetPolkitsAnswerAgain) {
  setVerdict("deny");
  EXPECT_EQ(checkRight(services, kRight), protocol::errAuthorizationDenied);
  ASSERT_EQ(std::system(std::getenv("POLKIT_HARNESS_RESTART_BUS")), 0);
  EXPECT_EQ(checkRight(services, kRight), protocol::errAuthorizationDenied);
  setVerdict("allow");
  EXPECT_EQ(checkRight(services, kRight), protocol::errAuthorizationSuccess);
}

// Run twice: with a system bus that has no polkitd, and with no bus at all.
TEST(PolkitUnreachable, IsAnInternalFailureNotAGrant) {
  const std::string mode = harnessMode();
  ASSERT_TRUE(mode == "no-polkitd" || mode == "no-bus") << "run through tests/support/polkit-harness";
  PeerProcess process;
  PolkitAuthorizationServices services{process.peer(), {}};
  EXPECT_EQ(checkRight(services, kRight), protocol::errAuthorizationInternal);
}

}  // namespace
