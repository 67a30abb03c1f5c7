// The helper process end to end, inside the sandbox with a real polkitd: the
// signed helper started on demand by a socket activator, the signed client
// and a scriptable signed peer, refused peers, and the start-up failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <grp.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/codesign/process_identity.h"
#include "tests/authorization/test_authentication_agent.h"
#include "tests/service_host/journal_capture.h"
#include "tests/support/activated_server.h"
#include "tests/support/child_process.h"
#include "tests/support/hang_bound.h"
#include "tests/support/sandbox.h"
#include "tests/support/sanitizer_options.h"
#include "tests/support/signed_programs.h"
#include "tests/support/terminal_process.h"

namespace service_host_test {
namespace {

namespace fs = std::filesystem;
using authorization_tests::TestAuthenticationAgent;

using test_support::ActivatedServer;
using test_support::asNobody;
using test_support::ChildProcess;
using test_support::Completed;
using test_support::exitedReport;
using test_support::installProgram;
using test_support::kClientIdentifier;
using test_support::kHelperIdentifier;
using test_support::runToEnd;

const std::string kWork = "/run/service-host";
const std::string kBin = kWork + "/bin";
const std::string& kSocket = test_support::kHelperSocket;
const std::string kHelper = kBin + "/privileged-helper";
const std::string kClient = kBin + "/privileged-helper-client";
const std::string kPeer = kBin + "/service-host-peer";
const std::string kBusctl = kBin + "/busctl";
const std::string kExample = kBin + "/helper-status";
const std::string kStartedMessage = "Privileged helper started";

// The PKI and the anchor at its fixed path; made once per test program (the
// sandbox's /run and /etc last as long).
const test_support::TestPki& testPki() {
  static const test_support::TestPki pki(kWork + "/pki");
  return pki;
}

// Signed copies of the programs, made once per test program.
void prepareSignedPrograms() {
  static const bool prepared = [] {
    fs::create_directories(kBin);
    fs::permissions(kWork, fs::perms(0755));
    installProgram(HELPER_BINARY, kHelper);
    testPki().sign(kHelper, kHelperIdentifier);
    for (const auto& [source, target] : std::vector<std::pair<std::string, std::string>>{
             {CLIENT_BINARY, kClient},
             {PEER_BINARY, kPeer},
             {"/usr/bin/busctl", kBusctl},
             {EXAMPLE_BINARY, kExample}}) {
      installProgram(source, target);
      testPki().sign(target, kClientIdentifier);
    }
    return true;
  }();
  (void)prepared;
}

std::string sha256sum(const std::string& file) {
  const Completed completed = runToEnd({"sha256sum", file});
  return completed.output.substr(0, 64);
}

void setVerdict(const std::string& verdict) {
  const char* file = std::getenv("POLKIT_HARNESS_VERDICT");
  ASSERT_NE(file, nullptr) << "run under tests/support/polkit-harness";
  std::ofstream(file) << verdict;
}

// A process of the sandbox's own pid namespace that is not a zombie.
bool isRunning(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const char state = line.at(line.rfind(')') + 2);
  return state != 'Z' && state != 'X';
}

std::string commandLineOf(const std::string& pid) {
  std::ifstream file("/proc/" + pid + "/cmdline");
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string parentOf(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string state, parent;
  fields >> state >> parent;
  return parent;
}

// What polkit is told about a process run as nobody: the subject an agent
// registers for.
platform::authorization::AuthorizationPeer nobodyProcess(pid_t pid) {
  return {static_cast<std::uint32_t>(pid), platform::codesign::processStartTime(pid).value_or(0), 65534};
}

// Makes /usr/bin/defaults wait until released, so that an operation that runs
// it holds the service lock for as long as a test needs.
class GatedDefaults {
 public:
  GatedDefaults() { sandbox::writeFile("/run/fake-tools/defaults.delay", "infinity"); }

  // Waits until a run of the tool is waiting at the gate; its sleep's pid.
  std::string waitUntilHeld() {
    std::string sleeper;
    test_support::waitUntil([&] { return !(sleeper = heldSleeper()).empty(); },
                            "a run of /usr/bin/defaults waiting at its gate");
    return sleeper;
  }

  // Lets the held run finish; later runs no longer wait.
  void release() {
    const std::string sleeper = waitUntilHeld();
    fs::remove("/run/fake-tools/defaults.delay");
    ::kill(std::stoi(sleeper), SIGTERM);
  }

 private:
  // The pid of the sleep of a run waiting at the gate, or "".
  static std::string heldSleeper() {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string pid = entry.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      if (commandLineOf(pid).rfind("sleep", 0) == 0 &&
          commandLineOf(parentOf(pid)).find("/usr/bin/defaults") != std::string::npos) {
        return pid;
      }
    }
    return "";
  }
};

class ServiceHostTest : public sandbox::SandboxTest {
 protected:
  void SetUp() override {
    sandbox::SandboxTest::SetUp();
    if (IsSkipped()) return;
    prepareSignedPrograms();
    setVerdict("allow");
    journal_ = std::make_unique<JournalCapture>();
  }

  void startActivator(bool startNow = false) {
    activator_ = std::make_unique<ActivatedServer>(ACTIVATOR_BINARY, kSocket, kHelper, startNow);
  }

  // The activator's next report: "started PID", "exited PID STATUS" or "killed PID SIGNAL".
  std::string nextReport() { return activator_->nextReport(); }
  pid_t expectStarted() { return activator_->expectStarted(); }

  Completed client(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), kClient);
    return runToEnd(arguments);
  }

  std::vector<std::string> startedMessages() {
    std::vector<std::string> messages;
    for (auto& entry : journal_->entries()) {
      EXPECT_EQ(entry["SYSLOG_IDENTIFIER"], kHelperIdentifier);
      EXPECT_EQ(entry["PRIORITY"], "6");
      EXPECT_EQ(entry["CATEGORY"], "PrivilegedHelper");
      messages.push_back(entry["MESSAGE"]);
    }
    return messages;
  }

  std::unique_ptr<JournalCapture> journal_;
  std::unique_ptr<ActivatedServer> activator_;
};

TEST_F(ServiceHostTest, StartsOnDemandAnswersVersionAndIdentityAndExitsWhenIdle) {
  startActivator();
  const Completed version = client({"version"});
  EXPECT_EQ(version.output, "6\n");
  EXPECT_EQ(version.status, 0);
  const pid_t first = expectStarted();
  EXPECT_EQ(nextReport(), exitedReport(first, 0));

  const Completed identity = client({"identity"});
  EXPECT_EQ(identity.output, sha256sum(kHelper) + "\n");
  const pid_t second = expectStarted();
  EXPECT_EQ(nextReport(), exitedReport(second, 0));
  EXPECT_EQ(startedMessages(), (std::vector<std::string>{kStartedMessage, kStartedMessage}));
}

TEST_F(ServiceHostTest, AConnectionWithoutACallEndsTheHelperWhenItCloses) {
  startActivator();
  ChildProcess peer({kPeer, kSocket});
  EXPECT_EQ(peer.ask("open a"), "ok");
  const pid_t helper = expectStarted();
  EXPECT_EQ(peer.ask("close a"), "ok");
  EXPECT_EQ(nextReport(), exitedReport(helper, 0));
}

TEST_F(ServiceHostTest, TheHelperRunsUntilTheLastOfTwoConnectionsCloses) {
  startActivator();
  ChildProcess peer({kPeer, kSocket});
  EXPECT_EQ(peer.ask("open a"), "ok");
  EXPECT_EQ(peer.ask("open b"), "ok");
  EXPECT_EQ(peer.ask("version a"), "6");
  EXPECT_EQ(peer.ask("version b"), "6");
  const pid_t helper = expectStarted();
  EXPECT_EQ(peer.ask("close a"), "ok");
  EXPECT_EQ(peer.ask("version b"), "6");
  EXPECT_TRUE(isRunning(helper));
  EXPECT_EQ(peer.ask("close b"), "ok");
  EXPECT_EQ(nextReport(), exitedReport(helper, 0));
}

// Started with no connection waiting, the helper is not idle until its first
// connection ends: the client's call is served by this one instance (a
// second start would have logged a second start message before answering),
// and the instance ends once the client has gone.
TEST_F(ServiceHostTest, AHelperThatNeverGetsAConnectionKeepsRunning) {
  startActivator(/*startNow=*/true);
  const pid_t helper = expectStarted();
  test_support::waitUntil([&] { return !startedMessages().empty(); }, "the helper's start message in the journal");
  EXPECT_EQ(client({"version"}).output, "6\n");
  EXPECT_EQ(startedMessages(), std::vector<std::string>{kStartedMessage}) << "a second helper served the client";
  EXPECT_EQ(nextReport(), exitedReport(helper, 0));
}

TEST_F(ServiceHostTest, AnOperationOutlivesItsClientWhileOthersConnectAndAskTheVersion) {
  startActivator();
  GatedDefaults gate;
  ChildProcess holder({kClient, "apply", "--enable-display-resolution"});
  gate.waitUntilHeld();
  const pid_t helper = expectStarted();

  ChildProcess peer({kPeer, kSocket});
  EXPECT_EQ(peer.ask("open b"), "ok");
  EXPECT_EQ(peer.ask("version b"), "6");  // answered while the operation holds the lock
  holder.kill(SIGKILL);
  holder.wait();
  EXPECT_EQ(peer.ask("close b"), "ok");
  EXPECT_TRUE(isRunning(helper));  // the operation cannot have ended: its tool is held

  gate.release();
  EXPECT_EQ(nextReport(), exitedReport(helper, 0));
  EXPECT_EQ(sandbox::FakeTool::defaults().calls().size(), 1u);
}

TEST_F(ServiceHostTest, ChangingCallsRunOneAfterAnotherAndAWaitingCallOutlivesItsClient) {
  startActivator();
  GatedDefaults gate;
  ChildProcess first({kClient, "apply", "--enable-display-resolution"});
  gate.waitUntilHeld();
  const pid_t helper = expectStarted();
  ChildProcess waiting({kPeer, kSocket});
  EXPECT_EQ(waiting.ask("sent-reset"), "sent");  // the helper has read the call
  EXPECT_EQ(sandbox::FakeTool::defaults().calls().size(), 1u);
  // The peer stays alive (polkit refuses a subject that has gone) but closes.
  EXPECT_EQ(waiting.ask("close-sent"), "ok");

  gate.release();
  EXPECT_EQ(first.wait(), 0);
  EXPECT_EQ(first.output(), "Done.\n");
  EXPECT_EQ(nextReport(), exitedReport(helper, 0));
  const auto calls = sandbox::FakeTool::defaults().calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].at(0), "write");
  EXPECT_EQ(calls[1].at(0), "delete");
}

TEST_F(ServiceHostTest, GenericBusToolsReachTheHelperAndAnyNonZeroByteClearsNvram) {
  startActivator();
  const std::string address = "--address=unix:path=" + kSocket;
  const Completed version = runToEnd({kBusctl, address, "call", "any.name", "/PrivilegedHelper",
                                      "org.corvantelisma.PrivilegedHelperProtocol", "GetVersion"});
  EXPECT_EQ(version.output, "x 6\n") << version.errorOutput;
  const pid_t first = expectStarted();
  EXPECT_EQ(nextReport(), exitedReport(first, 0));

  std::vector<std::string> reset = {kBusctl,
                                    address,
                                    "call",
                                    "any.name",
                                    "/PrivilegedHelper",
                                    "org.corvantelisma.PrivilegedHelperProtocol",
                                    "ResetDisplayConfiguration",
                                    "yay",
                                    "2",
                                    "32"};
  reset.insert(reset.end(), 32, "0");
  const Completed answer = runToEnd(reset);
  EXPECT_EQ(answer.output, "bsi false \"\" 0\n") << answer.errorOutput;
  EXPECT_EQ(sandbox::FakeTool::nvram().calls(), (std::vector<std::vector<std::string>>{{"-c"}}));
  const pid_t second = expectStarted();
  EXPECT_EQ(nextReport(), exitedReport(second, 0));
}

TEST_F(ServiceHostTest, RefusedPeersNeverReachTheServiceAndAreNotCounted) {
  const std::string unsignedClient = kWork + "/unsigned-client";
  const std::string otherTeamClient = kWork + "/other-team-client";
  installProgram(CLIENT_BINARY, unsignedClient);
  installProgram(CLIENT_BINARY, otherTeamClient);
  testPki().sign(otherTeamClient, kClientIdentifier, "TEAM2", "other-team-leaf");
  startActivator();
  for (const auto& refused : {unsignedClient, otherTeamClient}) {
    const Completed attempt = runToEnd({refused, "reset", "--clear-nvram"});
    EXPECT_EQ(WEXITSTATUS(attempt.status), 3) << refused << ": " << attempt.output;
  }
  EXPECT_TRUE(sandbox::FakeTool::defaults().calls().empty());
  EXPECT_TRUE(sandbox::FakeTool::nvram().calls().empty());

  // The refused connections started the helper but were never counted: the
  // same instance serves the first admitted client (a second start would
  // have logged a second start message before answering), and that
  // client's departure ends it.
  const pid_t helper = expectStarted();
  EXPECT_EQ(client({"version"}).output, "6\n");
  EXPECT_EQ(startedMessages(), std::vector<std::string>{kStartedMessage}) << "a refused peer ended the helper";
  EXPECT_EQ(nextReport(), exitedReport(helper, 0));
}

TEST_F(ServiceHostTest, AForkedChildSharingAnAdmittedSocketGetsNoCallRun) {
  startActivator();
  ChildProcess peer({kPeer, kSocket});
  EXPECT_EQ(peer.ask("fork-reset"), "child=closed parent=closed");
  const pid_t helper = expectStarted();
  EXPECT_EQ(nextReport(), exitedReport(helper, 0));
  EXPECT_TRUE(sandbox::FakeTool::defaults().calls().empty());
  EXPECT_TRUE(sandbox::FakeTool::nvram().calls().empty());
}

// The admitted process ends while a child it forked keeps the socket open
// and says nothing: the connection ends with the admitted process (the child
// sees it closed), it is uncounted, and the helper exits 0.
TEST_F(ServiceHostTest, AConnectionEndsWithItsAdmittedProcessWhileAChildKeepsTheSocketOpen) {
  startActivator();
  ChildProcess peer({kPeer, kSocket});
  EXPECT_EQ(peer.ask("orphan-connection"), "orphan=closed");
  const pid_t helper = expectStarted();
  EXPECT_EQ(nextReport(), exitedReport(helper, 0));
}

std::size_t openDescriptorsOf(pid_t pid) {
  const fs::directory_iterator descriptors("/proc/" + std::to_string(pid) + "/fd");
  return static_cast<std::size_t>(std::distance(descriptors, fs::directory_iterator()));
}

// The protocol passes no descriptors: a connection whose call comes with
// some is ended without an answer, and none of them stays in the helper. An
// admitted client alongside is still served.
TEST_F(ServiceHostTest, AConnectionThatPassesDescriptorsIsEndedAndKeepsNoneOfThem) {
  startActivator();
  ChildProcess peer({kPeer, kSocket});
  EXPECT_EQ(peer.ask("open anchor"), "ok");
  const pid_t helper = expectStarted();
  const std::size_t before = openDescriptorsOf(helper);
  for (int call = 0; call < 4; ++call) {
    EXPECT_EQ(peer.ask("raw-open"), "ok");
    EXPECT_EQ(peer.ask("pass-descriptors 200"), "closed");
  }
  test_support::waitUntil([&] { return openDescriptorsOf(helper) == before; }, "the helper's descriptors as before");
  EXPECT_EQ(peer.ask("version anchor"), "6");
  EXPECT_EQ(peer.ask("close anchor"), "ok");
  EXPECT_EQ(nextReport(), exitedReport(helper, 0));
}

// A valid override for display 0x10ac:0xa0b0, readable by every user; its path.
std::string writeOverrideOf10acA0b0() {
  const std::string plist = kWork + "/override.plist";
  sandbox::writeFile(plist,
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                     "<key>DisplayVendorID</key><integer>4268</integer>"
                     "<key>DisplayProductID</key><integer>41136</integer></dict></plist>\n",
                     0644);
  return plist;
}

TEST_F(ServiceHostTest, AuthorizationIsDecidedForTheCallingUser) {
  startActivator();
  const std::string plist = writeOverrideOf10acA0b0();
  const std::vector<std::string> apply = {kClient, "apply", "0x10ac:0xa0b0=" + plist};

  setVerdict("deny");
  const Completed denied = runToEnd(asNobody(apply));
  EXPECT_EQ(WEXITSTATUS(denied.status), 4);
  EXPECT_NE(denied.errorOutput.find("(status -60005)"), std::string::npos) << denied.errorOutput;
  const pid_t first = expectStarted();
  EXPECT_EQ(nextReport(), exitedReport(first, 0));

  setVerdict("allow");
  const Completed granted = runToEnd(asNobody(apply));
  EXPECT_EQ(granted.status, 0) << granted.output << granted.errorOutput;
  const pid_t second = expectStarted();
  EXPECT_EQ(nextReport(), exitedReport(second, 0));
  const auto written = sandbox::statNoFollow(
      "/Library/Displays/Contents/Resources/Overrides/DisplayVendorID-10ac/DisplayProductID-a0b0");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->st_uid, 0u);
  EXPECT_EQ(written->st_mode & 07777, 0644u);
}

// Gives root, the administrator whom the harness's rule names, this password
// (in the sandbox's private /etc).
void setAdministratorPassword(const std::string& password) {
  const Completed hashed = runToEnd({"openssl", "passwd", "-6", "-salt", "terminal", password});
  ASSERT_EQ(hashed.status, 0) << hashed.errorOutput;
  std::ifstream current("/etc/shadow");
  std::string shadow;
  for (std::string line; std::getline(current, line);) {
    if (line.rfind("root:", 0) == 0) {
      const std::size_t fields = line.find(':', 5);
      line = "root:" + hashed.output.substr(0, hashed.output.find('\n')) + line.substr(fields);
    }
    shadow += line + "\n";
  }
  sandbox::writeFile("/etc/shadow", shadow, 0640);
}

const std::string kOverrideOf10acA0b0 =
    "/Library/Displays/Contents/Resources/Overrides/DisplayVendorID-10ac/DisplayProductID-a0b0";

// As systemd's tools do: with no agent of the session, a change run on a
// terminal asks for the administrator's password there, and a person who
// types it gets the change made.
TEST_F(ServiceHostTest, AChangeRunOnATerminalAsksForThePasswordThereAndIsMade) {
  startActivator();
  setAdministratorPassword("display admin");
  setVerdict("challenge");
  test_support::TerminalProcess tool(asNobody({kClient, "apply", "0x10ac:0xa0b0=" + writeOverrideOf10acA0b0()}),
                                     65534);
  const std::string prompt = tool.readUntil("Password: ");
  EXPECT_NE(prompt.find("Authentication is required to"), std::string::npos) << prompt;
  tool.typeSecret("display admin\n");
  const int status = tool.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << tool.transcript();
  EXPECT_NE(tool.transcript().find("Done."), std::string::npos) << tool.transcript();
  EXPECT_TRUE(sandbox::statNoFollow(kOverrideOf10acA0b0).has_value());
}

// --no-ask-password never asks on the terminal: polkit, with no one to ask,
// answers -60007, and nothing is changed.
TEST_F(ServiceHostTest, WithNoAskPasswordATerminalIsNotAskedAndNothingChanges) {
  startActivator();
  setVerdict("challenge");
  test_support::TerminalProcess tool(
      asNobody({kClient, "--no-ask-password", "apply", "0x10ac:0xa0b0=" + writeOverrideOf10acA0b0()}), 65534);
  const int status = tool.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 6) << status << "\n" << tool.transcript();
  EXPECT_EQ(tool.transcript().find("Password"), std::string::npos) << tool.transcript();
  EXPECT_NE(tool.transcript().find("(status -60007)"), std::string::npos) << tool.transcript();
  EXPECT_FALSE(sandbox::statNoFollow(kOverrideOf10acA0b0).has_value());
}

// The descriptors of the process without close-on-exec, standard streams
// aside, each as "number=target".
std::vector<std::string> inheritableDescriptorsOf(pid_t pid) {
  std::vector<std::string> inheritable;
  const std::string process = "/proc/" + std::to_string(pid);
  for (const auto& entry : fs::directory_iterator(process + "/fdinfo")) {
    const std::string descriptor = entry.path().filename();
    std::ifstream info(entry.path());
    std::string field;
    std::string flags;
    while (info >> field && field != "flags:") {
    }
    info >> flags;
    std::error_code gone;
    const std::string target = fs::read_symlink(process + "/fd/" + descriptor, gone);
    if (std::stoi(descriptor) > 2 && !gone && (std::stoul(flags, nullptr, 8) & O_CLOEXEC) == 0) {
      inheritable.push_back(descriptor + "=" + target);
    }
  }
  std::sort(inheritable.begin(), inheritable.end());
  return inheritable;
}

// Those of the helper that it did not inherit from the test (through the
// activator).
std::vector<std::string> inheritableDescriptorsOpenedBy(pid_t helper) {
  const std::vector<std::string> inherited = inheritableDescriptorsOf(::getpid());
  std::vector<std::string> opened;
  for (const std::string& descriptor : inheritableDescriptorsOf(helper)) {
    if (std::find(inherited.begin(), inherited.end(), descriptor) == inherited.end()) {
      opened.push_back(descriptor);
    }
  }
  return opened;
}

// While the helper holds its listening socket, an admitted connection, its
// system bus connection and what admission opened, a tool that it runs is
// started with the standard streams only.
TEST_F(ServiceHostTest, AToolStartsWithNoDescriptorOfTheHelper) {
  installProgram(LIST_OPEN_DESCRIPTORS, "/usr/bin/defaults");  // reports them and fails
  startActivator();
  ChildProcess peer({kPeer, kSocket});
  EXPECT_EQ(peer.ask("open a"), "ok");
  EXPECT_EQ(peer.ask("version a"), "6");
  const pid_t helper = expectStarted();

  const Completed applied = client({"apply", "--enable-display-resolution"});
  EXPECT_EQ(WEXITSTATUS(applied.status), 1);
  EXPECT_EQ(applied.errorOutput, "privileged-helper-client: 0 1 2\n") << applied.output;
  EXPECT_EQ(inheritableDescriptorsOpenedBy(helper), std::vector<std::string>{});

  EXPECT_EQ(peer.ask("close a"), "ok");
  EXPECT_EQ(nextReport(), exitedReport(helper, 0));
}

// Far below the helper's bound on polkit's answer (five minutes), far above
// what a withdrawn check and a granted change take.
constexpr std::chrono::seconds kPromptly{10};

// A caller leaves while its authentication dialog is open: the check is
// withdrawn at once (the dialog closes), its call is refused without running,
// and the lock it held comes free for the next caller's change.
TEST_F(ServiceHostTest, AChecksDialogIsWithdrawnWhenItsCallerLeavesAndTheNextChangeRuns) {
  startActivator();
  setVerdict("challenge");
  ChildProcess leaving(asNobody({kPeer, kSocket}));
  const TestAuthenticationAgent agent(nobodyProcess(leaving.pid()), TestAuthenticationAgent::Answer::never);
  EXPECT_EQ(leaving.ask("sent-reset"), "sent");
  const pid_t helper = expectStarted();
  ASSERT_TRUE(agent.awaitAuthenticationsBegun(1, kPromptly)) << "no dialog opened";

  EXPECT_EQ(leaving.ask("close-sent"), "ok");  // its connection closes; the process lives on
  ASSERT_TRUE(agent.awaitAuthenticationsCancelled(1, kPromptly)) << "the dialog of a caller that left stayed open";

  const auto nextStarted = std::chrono::steady_clock::now();
  const Completed next = client({"reset"});  // as root: polkit grants without asking
  EXPECT_EQ(next.output, "Done.\n") << next.errorOutput;
  EXPECT_LT(std::chrono::steady_clock::now() - nextStarted, kPromptly);
  leaving.closeInput();
  EXPECT_EQ(leaving.wait(), 0);
  EXPECT_EQ(nextReport(), exitedReport(helper, 0));
  // Only the next caller's reset ran.
  EXPECT_EQ(sandbox::FakeTool::defaults().calls().size(), 1u);
}

// Each change names itself to polkit in the details of its check, so that a
// local rule (and the dialog's message) can tell the operations apart: here a
// rule grants only the details it names. Nothing of the call's arguments is
// read before the check, so the details name the operation alone: the reset's
// NVRAM switch is not among them.
TEST_F(ServiceHostTest, EachChangeNamesItsOperationInThePolkitDetails) {
  startActivator();
  const std::string plist = writeOverrideOf10acA0b0();
  struct Change {
    std::vector<std::string> command;
    std::string details;  // as the rule's verdict reads them; an empty value: absent
  };
  const std::vector<Change> changes = {
      {{"apply", "0x10ac:0xa0b0=" + plist}, "operation=apply-display-overrides clear-nvram="},
      {{"remove-profiles", "/Library/ColorSync/Profiles/gone.icc"}, "operation=remove-color-sync-profiles clear-nvram="},
      {{"reset"}, "operation=reset-display-configuration clear-nvram="},
      {{"reset", "--clear-nvram"}, "operation=reset-display-configuration clear-nvram="},
  };
  // The next change's details that are not this one's.
  const auto otherDetails = [&](std::size_t index) {
    for (std::size_t next = index + 1;; ++next) {
      const std::string& details = changes[next % changes.size()].details;
      if (details != changes[index].details) return details;
    }
  };
  for (std::size_t index = 0; index < changes.size(); ++index) {
    std::vector<std::string> command = changes[index].command;
    command.insert(command.begin(), kClient);
    SCOPED_TRACE(changes[index].details);

    setVerdict("allow-if " + changes[index].details);
    const Completed granted = runToEnd(asNobody(command));
    EXPECT_EQ(granted.status, 0) << granted.output << granted.errorOutput;

    setVerdict("allow-if " + otherDetails(index));
    const Completed refused = runToEnd(asNobody(command));
    EXPECT_EQ(WEXITSTATUS(refused.status), 4) << refused.output << refused.errorOutput;
    EXPECT_NE(refused.errorOutput.find("(status -60005)"), std::string::npos) << refused.errorOutput;
  }
}

// The start-up failures, each from a helper started directly as root (it
// then binds the socket itself).
struct BrokenInstallation {
  const char* name;
  const char* identifier;
  const char* team;  // "" for none
  bool listenerCreated;
};

class StartUpFailureTest : public ServiceHostTest, public ::testing::WithParamInterface<BrokenInstallation> {};

TEST_P(StartUpFailureTest, EndsWithTheFatalReportAndLogsNothing) {
  const BrokenInstallation broken = GetParam();
  const std::string helper = kWork + "/" + broken.name;
  installProgram(HELPER_BINARY, helper);
  if (broken.identifier != nullptr) testPki().sign(helper, broken.identifier, broken.team);
  fs::remove(kSocket);

  const Completed start = runToEnd({helper});
  EXPECT_TRUE(WIFSIGNALED(start.status) && WTERMSIG(start.status) == SIGABRT) << start.status;
  EXPECT_EQ(start.errorOutput, "PrivilegedHelperProtocol:81: Fatal error: Missing helper signing information\n");
  EXPECT_TRUE(startedMessages().empty());
  EXPECT_EQ(fs::exists(kSocket), broken.listenerCreated);
}

INSTANTIATE_TEST_SUITE_P(BrokenSignatures, StartUpFailureTest,
                         ::testing::Values(BrokenInstallation{"Unsigned", nullptr, "", false},
                                           BrokenInstallation{"EmptyIdentifier", "", "TEAM1", false},
                                           BrokenInstallation{"TeamLess", HELPER_IDENTIFIER, "", true}),
                         [](const auto& instance) { return std::string(instance.param.name); });

// The service socket cannot be had: the helper, started directly as root,
// ends with the fatal report of its own site and the platform's reason.
struct UnavailableSocket {
  const char* name;
  std::vector<std::string> command;  // how the helper is started
  std::string reason;
};

TEST_F(ServiceHostTest, WithoutItsSocketTheHelperEndsWithTheFatalReport) {
  const std::vector<UnavailableSocket> cases = {
      {"a file at the socket's path", {kHelper}, kSocket + " exists and is not a socket"},
      {"another listener at the path", {kHelper}, "Another process already listens at " + kSocket},
      {"two activation sockets",
       {"/bin/sh", "-c", "export LISTEN_PID=$$ LISTEN_FDS=2; exec \"$0\" 3</dev/null 4</dev/null", kHelper},
       "Expected one activation socket, got 2"},
  };
  for (const UnavailableSocket& unavailable : cases) {
    SCOPED_TRACE(unavailable.name);
    fs::remove(kSocket);
    if (unavailable.reason.find("exists") != std::string::npos) sandbox::writeFile(kSocket, "not a socket");
    if (unavailable.reason.find("listens") != std::string::npos) startActivator();

    const Completed start = runToEnd(unavailable.command);
    EXPECT_TRUE(WIFSIGNALED(start.status) && WTERMSIG(start.status) == SIGABRT) << start.status;
    EXPECT_EQ(start.errorOutput, "main:19: Fatal error: Unable to listen for connections: " + unavailable.reason + "\n");
    EXPECT_TRUE(startedMessages().empty());
    activator_.reset();
  }
}

// An upgrade that renames a new file over the helper's path after the helper
// started and before it hashed its file neither ends the start-up nor
// changes the identity: that is the digest of the file that runs. The helper
// is held right after its exec (it asks to be traced) while the upgrade
// happens.
TEST_F(ServiceHostTest, AnUpgradeRenamedOverTheStartingHelperLeavesTheIdentityOfTheRunningFile) {
  const std::string folder = kWork + "/upgraded";
  fs::create_directories(folder);
  const std::string helper = folder + "/privileged-helper";
  installProgram(kHelper, helper);
  const std::string runningDigest = sha256sum(helper);
  fs::remove(kSocket);

  char* const argv[] = {const_cast<char*>(helper.c_str()), nullptr};
  const pid_t child = ::fork();
  if (child == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::execv(argv[0], argv);
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSTOPPED(status) && WSTOPSIG(status) == SIGTRAP) << "not held after its exec: " << status;
  installProgram(kClient, helper + ".new");
  fs::rename(helper + ".new", helper);
  ASSERT_EQ(::ptrace(PTRACE_DETACH, child, nullptr, nullptr), 0);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (startedMessages().empty()) {
    ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the helper ended during its start-up: " << status;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the helper did not start within 30 s";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const Completed identity = client({"identity"});
  EXPECT_EQ(identity.output, runningDigest + "\n") << identity.errorOutput;
  EXPECT_NE(identity.output, sha256sum(helper) + "\n");
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Runs the program as nobody, traced from before it executes by this
// process, which lets every stop go on; its wait status.
int runTracedAsNobody(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  // The leak checker cannot run under ptrace.
  std::string sanitizerOptions = test_support::sanitizerOptionsWith("detect_leaks=0");
  std::vector<char*> environment = {sanitizerOptions.data()};
  for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
  environment.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0 || ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) {
      ::_exit(126);
    }
    ::execve(argv[0], argv.data(), environment.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
    const int signal = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
    ::ptrace(PTRACE_CONT, child, nullptr, signal);
  }
  return status;
}

// An ordinary user's signed clients are admitted when nothing but their
// signed code runs in them and no other process can take them over: the
// tool and an application of the library (which make themselves
// non-dumpable on connecting). A client that is traced, dumpable (a signed
// generic bus tool) or runs a library its user could have written is
// refused before any call runs.
TEST_F(ServiceHostTest, OnlyClientsRunningNothingButSignedCodeThatNoOneCanTakeOverAreAdmitted) {
  startActivator();
  EXPECT_EQ(runToEnd(asNobody({kClient, "version"})).output, "6\n");
  const Completed example = runToEnd(asNobody({kExample, "--socket", kSocket}));
  EXPECT_EQ(example.output.substr(0, 10), "version 6\n") << example.errorOutput;

  const std::string usersFolder = kWork + "/nobody";
  fs::create_directories(usersFolder);
  const std::string library = usersFolder + "/libpreloaded.so";
  fs::copy_file(PRELOAD_LIBRARY, library, fs::copy_options::overwrite_existing);
  ASSERT_EQ(::chown(usersFolder.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(library.c_str(), 65534, 65534), 0);
  const Completed preloaded =
      runToEnd(asNobody({"env", "LD_PRELOAD=" + library, test_support::sanitizerOptionsWith("verify_asan_link_order=0"),
                         kClient, "reset", "--clear-nvram"}));
  EXPECT_EQ(WEXITSTATUS(preloaded.status), 3) << preloaded.output << preloaded.errorOutput;

  const int traced = runTracedAsNobody({kClient, "reset", "--clear-nvram"});
  EXPECT_TRUE(WIFEXITED(traced) && WEXITSTATUS(traced) == 3) << traced;

  std::vector<std::string> reset = {kBusctl, "--address=unix:path=" + kSocket, "call", "any.name",
                                    "/PrivilegedHelper", "org.corvantelisma.PrivilegedHelperProtocol",
                                    "ResetDisplayConfiguration", "yay", "1", "32"};
  reset.insert(reset.end(), 32, "0");
  const Completed dumpable = runToEnd(asNobody(reset));
  EXPECT_NE(dumpable.status, 0) << dumpable.output;

  EXPECT_TRUE(sandbox::FakeTool::defaults().calls().empty());
  EXPECT_TRUE(sandbox::FakeTool::nvram().calls().empty());
}

}  // namespace
}  // namespace service_host_test
