// The helper process end to end, inside the sandbox with a real polkitd: the
// signed helper started on demand by a socket activator, the signed client
// and a scriptable signed peer, refused peers, and the start-up failures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/service_host/journal_capture.h"
#include "tests/support/activated_server.h"
#include "tests/support/child_process.h"
#include "tests/support/hang_bound.h"
#include "tests/support/sandbox.h"
#include "tests/support/signed_programs.h"

namespace service_host_test {
namespace {

namespace fs = std::filesystem;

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
             {CLIENT_BINARY, kClient}, {PEER_BINARY, kPeer}, {"/usr/bin/busctl", kBusctl}}) {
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

TEST_F(ServiceHostTest, AuthorizationIsDecidedForTheCallingUser) {
  startActivator();
  const std::string plist = kWork + "/override.plist";
  sandbox::writeFile(plist,
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                     "<key>DisplayVendorID</key><integer>4268</integer>"
                     "<key>DisplayProductID</key><integer>41136</integer></dict></plist>\n",
                     0644);
  const std::vector<std::string> apply = {kClient, "apply", "0x10ac:0xa0b0=" + plist};

  setVerdict("deny");
  const Completed denied = runToEnd(asNobody(apply));
  EXPECT_EQ(WEXITSTATUS(denied.status), 1);
  EXPECT_NE(denied.output.find("(status -60005)"), std::string::npos) << denied.output;

  setVerdict("allow");
  const Completed granted = runToEnd(asNobody(apply));
  EXPECT_EQ(granted.status, 0) << granted.output << granted.errorOutput;
  const auto written = sandbox::statNoFollow(
      "/Library/Displays/Contents/Resources/Overrides/DisplayVendorID-10ac/DisplayProductID-a0b0");
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(written->st_uid, 0u);
  EXPECT_EQ(written->st_mode & 07777, 0644u);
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

// A helper that can read its own signature through the kernel but not its
// file by path: started through a descriptor, as an unprivileged user, from
// a folder that user may not enter.
TEST_F(ServiceHostTest, AnUnreadableExecutableEndsWithTheIdentifyReport) {
  const std::string folder = kWork + "/locked";
  fs::create_directories(folder);
  const std::string helper = folder + "/privileged-helper";
  installProgram(kHelper, helper);
  fs::permissions(folder, fs::perms(0700));
  const int executable = ::open(helper.c_str(), O_PATH | O_CLOEXEC);
  ASSERT_GE(executable, 0);

  int errorPipe[2];
  ASSERT_EQ(::pipe2(errorPipe, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(errorPipe[1], 2);
    if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0) {
      char* const argv[] = {const_cast<char*>(helper.c_str()), nullptr};
      ::syscall(SYS_execveat, executable, "", argv, environ, AT_EMPTY_PATH);
    }
    ::_exit(127);
  }
  ::close(errorPipe[1]);
  std::string report;
  char buffer[1024];
  for (ssize_t count; (count = ::read(errorPipe[0], buffer, sizeof buffer)) > 0;) report.append(buffer, count);
  ::close(errorPipe[0]);
  ::close(executable);
  int status = 0;
  ::waitpid(child, &status, 0);

  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status << " " << report;
  const std::string prefix = "main:15: Fatal error: Unable to identify helper executable: ";
  EXPECT_EQ(report.substr(0, prefix.size()), prefix) << report;
  EXPECT_NE(report.find("Permission denied"), std::string::npos) << report;
  EXPECT_TRUE(startedMessages().empty());
}

}  // namespace
}  // namespace service_host_test
