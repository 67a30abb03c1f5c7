// The ways around admission, and peers that would make the helper work or
// hold resources without bound: a process that points its executable at the
// signed client, a signed client in a namespace of its own, credentials
// forged in a private pid namespace, a call written before the signed client
// was executed, connections beyond what the descriptor limit allows, a
// stranger that keeps the listening socket's backlog full, descriptors
// passed along with calls, a client that never reads its replies, and
// messages of every size. Each is refused or bounded; admitted clients are
// still served, and the helper still exits 0 once they have gone.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "platform/ipc/descriptor_budget.h"
#include "tests/reliability/helper_under_test.h"
#include "tests/support/sandbox.h"

namespace reliability {
namespace {

const std::string kGoFile = "/run/reliability/go";

// The first line of text.
std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

// A wrapper that starts the helper under a soft descriptor limit; its path.
std::string helperWithDescriptorLimit(int limit) {
  const std::string wrapper = "/run/reliability/bin/helper-with-" + std::to_string(limit) + "-descriptors";
  sandbox::writeFile(wrapper,
                     "#!/bin/sh\nulimit -n " + std::to_string(limit) + "\nexec " + signedPrograms().helper + "\n",
                     0755);
  return wrapper;
}

std::size_t openDescriptorsOf(pid_t pid) {
  const std::filesystem::directory_iterator descriptors("/proc/" + std::to_string(pid) + "/fd");
  return static_cast<std::size_t>(std::distance(descriptors, std::filesystem::directory_iterator()));
}

// The helper is started on the first connection; this one keeps it running
// and shows it still serves admitted clients.
struct RunningHelper {
  HelperUnderTest helper;
  Session anchor;
  pid_t pid = helper.expectStarted();

  void expectServesAndExitsWhenIdle() {
    EXPECT_EQ(anchor.ask("version"), "6");
    EXPECT_TRUE(helper.quiet()) << "the helper ended: " << helper.nextReport();
    anchor.close();
    EXPECT_EQ(helper.nextReport(), exitedReport(pid, 0)) << "a connection stayed counted";
  }
};

TEST(AdmissionTest, ASignedClientInAUserOrPidNamespaceOfItsOwnIsRefused) {
  REQUIRE_SANDBOX();
  sandbox::reset();
  const Programs& programs = signedPrograms();
  RunningHelper running;
  const std::vector<std::vector<std::string>> namespaces = {
      {"/usr/bin/unshare", "--user"},
      {"/usr/bin/unshare", "--pid", "--fork"},
  };
  for (std::vector<std::string> command : namespaces) {
    SCOPED_TRACE(command.at(1));
    command.insert(command.end(), {programs.peer, "session", kSocket});
    const std::string answer = runToEnd(command).output;
    EXPECT_EQ(answer.rfind("error ", 0), 0u) << "admitted: " << answer;
  }
  running.expectServesAndExitsWhenIdle();
}

TEST(AdmissionTest, AProcessThatPointsItsExecutableAtTheClientIsRefused) {
  REQUIRE_SANDBOX();
  sandbox::reset();
  const Programs& programs = signedPrograms();
  RunningHelper running;
  EXPECT_EQ(runToEnd({programs.unsignedPeer, "swap-exe-reset", kSocket, programs.peer}).output, "swapped\nclosed\n");
  EXPECT_EQ(toolRuns("nvram"), 0u) << "the swapped process's reset ran";
  running.expectServesAndExitsWhenIdle();
}

// With the helper stopped, the attacker's process has exec'd the signed peer
// by the time admission looks at it, as an idle helper's slower start gives.
TEST(AdmissionTest, ACallWrittenBeforeTheClientWasExecutedNeverRuns) {
  REQUIRE_SANDBOX();
  sandbox::reset();
  const Programs& programs = signedPrograms();
  RunningHelper running;
  ASSERT_EQ(::kill(running.pid, SIGSTOP), 0);
  ChildProcess attacker({programs.unsignedPeer, "queue-then-exec", kSocket, programs.peer}, ErrorOutput::inherited);
  const std::string holding = attacker.readLine();
  ASSERT_EQ(::kill(running.pid, SIGCONT), 0);
  ASSERT_EQ(holding, "holding");
  EXPECT_EQ(attacker.readLine(), "closed");
  EXPECT_EQ(toolRuns("nvram"), 0u) << "the call written before the exec ran";
  attacker.wait();
  running.expectServesAndExitsWhenIdle();
}

TEST(AdmissionTest, CredentialsForgedInAPrivatePidNamespaceGetNoCallRun) {
  REQUIRE_SANDBOX();
  sandbox::reset();
  const Programs& programs = signedPrograms();
  RunningHelper running;
  ASSERT_EQ(::kill(running.pid, SIGSTOP), 0);
  ChildProcess attacker({programs.unsignedPeer, "forge-sender", kSocket, programs.peer, kGoFile},
                        ErrorOutput::inherited);
  const std::string holding = attacker.readLine();
  ASSERT_EQ(::kill(running.pid, SIGCONT), 0);
  ASSERT_EQ(holding, "holding");
  EXPECT_EQ(attacker.readLine(), "refused");
  std::ofstream(kGoFile) << "go";
  EXPECT_EQ(attacker.readLine(), "child=closed");
  EXPECT_EQ(toolRuns("nvram"), 0u) << "the forged call ran";
  attacker.closeInput();
  attacker.wait();
  running.expectServesAndExitsWhenIdle();
}

// The helper under a limit of 64 descriptors: connections beyond what it
// allows are refused at once, and the admitted client's change, which needs
// descriptors of its own (polkit, the files, the tools), still succeeds.
TEST(AdmissionTest, ConnectionsBeyondTheDescriptorLimitAreRefusedAndAnAdmittedClientIsStillServed) {
  REQUIRE_SANDBOX();
  sandbox::reset();
  const Programs& programs = signedPrograms();
  HelperUnderTest helper(helperWithDescriptorLimit(64));
  Session anchor;
  const pid_t helperPid = helper.expectStarted();

  ChildProcess holder({programs.peer, "hold-connections", kSocket, "20"}, ErrorOutput::inherited);
  const std::string held = holder.readLine();
  std::cout << "[ limits   ] 20 more connections under 64 descriptors: " << held << std::endl;
  EXPECT_TRUE(held.ends_with(" pending 0")) << "connections neither served nor refused: " << held;
  EXPECT_EQ(anchor.ask("reset 1"), "ok");
  EXPECT_EQ(toolRuns("nvram"), 1u);

  holder.closeInput();
  holder.wait();
  EXPECT_EQ(anchor.ask("version"), "6");
  anchor.close();
  EXPECT_EQ(helper.nextReport(), exitedReport(helperPid, 0));
}

// An unsigned stranger tries to keep 4,200 connections pending, more than
// the socket's backlog takes (4,096), and connects again as soon as one is
// refused. Each connection of the admitted client is still served: its
// connect is not refused by a full backlog, and its admission does not wait
// for the stranger's.
TEST(AdmissionTest, UnderABacklogFloodOfAStrangerEveryConnectionOfAnAdmittedClientIsServed) {
  REQUIRE_SANDBOX();
  sandbox::reset();
  const Programs& programs = signedPrograms();
  RunningHelper running;
  ChildProcess flood(test_support::asNobody({programs.unsignedPeer, "flood-backlog", kSocket, "4200"}),
                     ErrorOutput::inherited);
  ASSERT_EQ(flood.readLine(), "flooding");
  const std::string calls = runToEnd({programs.peer, "time-versions", kSocket, "25"}).output;
  flood.closeInput();
  const std::string flooded = flood.readLine();
  flood.wait();
  std::cout << "[ flood    ] " << flooded << std::endl;
  std::string shown = calls;
  std::replace(shown.begin(), shown.end(), '\n', ' ');
  std::cout << "[ flood    ] 25 connections, each with GetVersion, under a backlog flood: " << shown << std::endl;
  EXPECT_EQ(firstLine(calls), "answered 25 failed 0") << calls;
  running.expectServesAndExitsWhenIdle();
}

// An admitted client of another user sends every call with 253 descriptors
// on eight connections at once: none of them reaches the helper's descriptor
// table (under the usual limit of 1,024), and new connections of an admitted
// client are all served meanwhile.
TEST(AdmissionTest, DescriptorsPassedAlongCallsNeverFillTheHelpersDescriptorTable) {
  REQUIRE_SANDBOX();
  sandbox::reset();
  const Programs& programs = signedPrograms();
  HelperUnderTest helper(helperWithDescriptorLimit(1024));
  Session anchor;
  const pid_t helperPid = helper.expectStarted();
  const std::size_t idle = openDescriptorsOf(helperPid);

  constexpr int kFloodingConnections = 8;
  ChildProcess flood(test_support::asNobody({programs.peer, "flood-descriptors", kSocket,
                                             std::to_string(kFloodingConnections)}),
                     ErrorOutput::inherited);
  ASSERT_EQ(flood.readLine(), "flooding");
  std::atomic<std::size_t> most{idle};
  std::string calls;
  {
    std::jthread sampler([&](std::stop_token stop) {
      while (!stop.stop_requested()) most = std::max<std::size_t>(most, openDescriptorsOf(helperPid));
    });
    calls = runToEnd({programs.peer, "time-versions", kSocket, "30"}).output;
  }
  flood.closeInput();
  const std::string flooded = flood.readLine();
  flood.wait();
  std::cout << "[ fds      ] descriptors " << idle << " idle, at most " << most << " under the flood (" << flooded
            << "); " << firstLine(calls) << std::endl;
  EXPECT_EQ(firstLine(calls), "answered 30 failed 0") << calls;
  // The flooding connections, the new one and the anchor, at their budget each.
  EXPECT_LE(most, idle + (kFloodingConnections + 2) * platform::ipc::kDescriptorsPerConnection);
  EXPECT_EQ(anchor.ask("version"), "6");
  anchor.close();
  EXPECT_EQ(helper.nextReport(), exitedReport(helperPid, 0));
}

long statusKiB(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The send buffers of the helper's sockets, as `ss` reports them (tb), each
// with its line.
std::vector<std::pair<long, std::string>> sendBuffersOf(pid_t pid) {
  std::vector<std::pair<long, std::string>> buffers;
  std::istringstream sockets(runToEnd({"/usr/bin/ss", "-x", "-m", "-p"}).output);
  for (std::string line; std::getline(sockets, line);) {
    const std::size_t buffer = line.find(",tb");
    if (line.find("pid=" + std::to_string(pid) + ",") == std::string::npos || buffer == std::string::npos) continue;
    buffers.emplace_back(std::stol(line.substr(buffer + 3)), line);
  }
  return buffers;
}

TEST(AdmissionTest, NoSocketOfAConnectionHasABufferLargerThanTheSystemsDefault) {
  REQUIRE_SANDBOX();
  sandbox::reset();
  RunningHelper running;
  const long systemDefault = std::stol(sandbox::readFile("/proc/sys/net/core/wmem_default"));
  const auto buffers = sendBuffersOf(running.pid);
  EXPECT_GE(buffers.size(), 3u) << "the listening socket, the peer's and the relay's pair";
  for (const auto& [size, line] : buffers) EXPECT_LE(size, systemDefault) << line;
  running.expectServesAndExitsWhenIdle();
}

// Three connections of one client, each with the largest message it may send
// and then with one far past it: the largest are served, the others refused
// at their header, and the helper's peak resident size stays near its own
// size plus three such messages.
TEST(AdmissionTest, MessagesPastTheLimitAreRefusedAtTheirHeaderAndMemoryStaysBounded) {
  REQUIRE_SANDBOX();
  sandbox::reset();
  const Programs& programs = signedPrograms();
  RunningHelper running;
  const long idleKiB = statusKiB(running.pid, "VmRSS");
  constexpr std::size_t kLimit = 4 * 1024 * 1024;
  EXPECT_EQ(runToEnd({programs.peer, "large-messages", kSocket, "3", std::to_string(kLimit)}).output,
            "answered 3 error 0 closed 0\n");
  EXPECT_EQ(runToEnd({programs.peer, "large-messages", kSocket, "3", std::to_string(kLimit + 8)}).output,
            "answered 0 error 0 closed 3\n");
  EXPECT_EQ(runToEnd({programs.peer, "large-messages", kSocket, "3", std::to_string(64 * 1024 * 1024)}).output,
            "answered 0 error 0 closed 3\n");
  const long peakKiB = statusKiB(running.pid, "VmHWM");
  std::cout << "[ memory   ] resident " << idleKiB / 1024 << " MiB idle, peak " << peakKiB / 1024 << " MiB" << std::endl;
#ifndef __SANITIZE_ADDRESS__  // the sanitizer keeps freed memory in quarantine
  EXPECT_LT(peakKiB - idleKiB, 64 * 1024) << "more than 64 MiB for three messages of 4 MiB";
#endif
  running.expectServesAndExitsWhenIdle();
}

// A client sends 32 MiB of GetVersion and GetExecutableIdentity calls and
// never reads a reply: the helper stops taking its calls while a few replies
// wait, so what it holds stays bounded.
TEST(AdmissionTest, AClientThatNeverReadsItsRepliesHoldsTheHelperToABoundedSize) {
  REQUIRE_SANDBOX();
  sandbox::reset();
  const Programs& programs = signedPrograms();
  RunningHelper running;
  const long idleKiB = statusKiB(running.pid, "VmRSS");
  ChildProcess reader({programs.peer, "unread-replies", kSocket, std::to_string(32 * 1024 * 1024)},
                      ErrorOutput::inherited);
  const std::string sent = reader.readLine();
  const long heldKiB = statusKiB(running.pid, "VmRSS");
  const long peakKiB = statusKiB(running.pid, "VmHWM");
  std::cout << "[ memory   ] " << sent << " bytes of calls unread: resident " << idleKiB / 1024 << " MiB idle, "
            << heldKiB / 1024 << " MiB held, peak " << peakKiB / 1024 << " MiB" << std::endl;
#ifndef __SANITIZE_ADDRESS__  // the sanitizer keeps freed memory in quarantine
  EXPECT_LT(peakKiB - idleKiB, 32 * 1024) << "more than 32 MiB for a client that does not read";
#endif
  reader.closeInput();
  reader.wait();
  running.expectServesAndExitsWhenIdle();
}

}  // namespace
}  // namespace reliability
