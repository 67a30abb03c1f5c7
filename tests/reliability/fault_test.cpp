// Faults around the helper: clients killed in the middle of long requests, a
// full file system under a write, a tool that floods its standard error, and
// the helper itself killed in the middle of a write. The helper keeps
// serving, no override is ever seen half written, and it still exits 0 when
// idle.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "tests/reliability/helper_under_test.h"
#include "tests/reliability/override_content.h"
#include "tests/support/sandbox.h"

namespace reliability {
namespace {

// Reads every override of one vendor over and over while writes go on, and
// keeps what it saw that was not a whole file from one write.
class OverrideWatcher {
 public:
  OverrideWatcher(std::int64_t vendorID, std::size_t padding)
      : vendorID_(vendorID), padding_(padding), thread_([this] { watch(); }) {}
  ~OverrideWatcher() { stop(); }

  std::vector<std::string> stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    return problems_;
  }
  std::size_t filesRead() const { return filesRead_; }

 private:
  void watch() {
    const std::string folder = overridePath(vendorID_, 0).substr(0, overridePath(vendorID_, 0).rfind('/'));
    while (!stopping_) {
      for (std::int64_t product = 0; product < 8; ++product) {
        std::string content;
        try {
          content = sandbox::readFile(overridePath(vendorID_, product));
        } catch (const std::exception&) {
          continue;  // not there (yet)
        }
        ++filesRead_;
        if (!isWholeOverride(content, vendorID_, product, padding_) && problems_.size() < 5) {
          problems_.push_back(overridePath(vendorID_, product) + " holds " + std::to_string(content.size()) +
                              " bytes that no single write produced");
        }
      }
    }
  }

  const std::int64_t vendorID_;
  const std::size_t padding_;
  std::atomic<bool> stopping_{false};
  std::atomic<std::size_t> filesRead_{0};
  std::vector<std::string> problems_;
  std::thread thread_;
};

// A small tmpfs mounted over a folder for one test.
class SmallFileSystem {
 public:
  SmallFileSystem(const std::string& path, const char* options) : path_(path) {
    sandbox::makeDirectories(path);
    if (::mount("reliability", path.c_str(), "tmpfs", 0, options) != 0) {
      throw std::runtime_error("cannot mount a tmpfs on " + path + ": " + std::strerror(errno));
    }
  }
  ~SmallFileSystem() { ::umount2(path_.c_str(), MNT_DETACH); }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

 private:
  std::string path_;
};

class FaultTest : public sandbox::SandboxTest {
 protected:
  void SetUp() override {
    sandbox::SandboxTest::SetUp();
    if (IsSkipped()) return;
    signedPrograms();
  }
};

TEST_F(FaultTest, ClientsKilledDuringLongRequestsLeaveNoPartialFileAndTheHelperServing) {
  const int rounds = settingFromEnvironment("RELIABILITY_FAULT_ROUNDS", 200);
  constexpr std::int64_t kVendor = 0x4000;
  constexpr std::size_t kPadding = 16 * 1024;
  // Each request writes 8 overrides and then waits for the tool; the kill
  // comes at a random point after the whole request was sent, so that it
  // lands before, during or after its body.
  sandbox::FakeTool::defaults().setDelay(0.05);
  HelperUnderTest helper;
  Session anchor;  // keeps the helper from its idle exit between rounds
  const pid_t helperPid = helper.expectStarted();
  OverrideWatcher watcher(kVendor, kPadding);
  std::mt19937 random(8);
  for (int round = 0; round < rounds; ++round) {
    ChildProcess client({signedPrograms().peer, "long-request", kSocket, std::to_string(kVendor), "8",
                         std::to_string(kPadding), "round" + std::to_string(round)},
                        ErrorOutput::inherited);
    ASSERT_EQ(client.readLine(), "sent");
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(random() % 100000)));
    client.kill(SIGKILL);
    client.wait();
    ASSERT_EQ(anchor.ask("version"), "6") << "round " << round;
    ASSERT_TRUE(helper.quiet()) << "the helper ended in round " << round << ": " << helper.nextReport();
  }
  // A changing call runs only after every earlier one has left the frame.
  EXPECT_EQ(anchor.ask("remove 1 1"), "ok");
  EXPECT_EQ(watcher.stop(), std::vector<std::string>());
  std::cout << "[ faults   ] " << rounds << " killed clients, " << watcher.filesRead() << " override reads" << std::endl;
  EXPECT_EQ(temporaryFilesUnder(kOverrideRoot), std::vector<std::string>());
  for (std::int64_t product = 0; product < 8; ++product) {
    if (sandbox::exists(overridePath(kVendor, product))) {
      EXPECT_TRUE(isWholeOverride(sandbox::readFile(overridePath(kVendor, product)), kVendor, product, kPadding));
    }
  }
  anchor.close();
  EXPECT_EQ(helper.nextReport(), exitedReport(helperPid, 0));
}

TEST_F(FaultTest, FullFileSystemFailsTheWriteWithThePlatformMessageAndKeepsTheEarlierFile) {
  const SmallFileSystem full(kOverrideRoot, "size=256k,mode=0755");
  HelperUnderTest helper;
  Session session;
  EXPECT_EQ(session.ask("write 5 1 first 1000"), "ok");
  const std::string before = sandbox::readFile(overridePath(5, 1));

  const std::string answer = session.ask("write 5 1 second 400000");
  EXPECT_EQ(answer.rfind("failed 0 ", 0), 0u) << answer;
  EXPECT_NE(answer.find(std::strerror(ENOSPC)), std::string::npos) << answer;
  EXPECT_EQ(sandbox::readFile(overridePath(5, 1)), before);
  EXPECT_EQ(temporaryFilesUnder(kOverrideRoot), std::vector<std::string>());
  EXPECT_EQ(session.ask("write 5 2 small 10"), "ok") << "the helper serves on once space is left";

  session.close();
  const pid_t helperPid = helper.expectStarted();
  EXPECT_EQ(helper.nextReport(), exitedReport(helperPid, 0));
}

TEST_F(FaultTest, ToolFloodingItsStandardErrorDoesNotDeadlockTheHelper) {
  const std::string flood(8 * 1024 * 1024, 'x');
  const sandbox::FakeTool defaults = sandbox::FakeTool::defaults();
  defaults.setStandardError(flood + "\n");
  HelperUnderTest helper;
  Session session;
  EXPECT_EQ(session.ask("enable"), "ok") << "a successful tool's output is not read, and must not block it";
  defaults.setStatus(1);
  const std::string answer = session.ask("enable");
  EXPECT_TRUE(answer == "failed 0 " + flood) << "the tool's whole output, trimmed, is the message; got "
                                             << answer.size() << " bytes: " << answer.substr(0, 200);
  EXPECT_EQ(session.ask("reset 0"), "ok");
  EXPECT_EQ(toolRuns("defaults"), 3u);
  session.close();
  const pid_t helperPid = helper.expectStarted();
  EXPECT_EQ(helper.nextReport(), exitedReport(helperPid, 0));
}

TEST_F(FaultTest, HelperKilledMidWriteLeavesTheOldOrTheNewFileNeverAMix) {
  const int rounds = settingFromEnvironment("RELIABILITY_HELPER_KILL_ROUNDS", 40);
  constexpr std::size_t kPadding = 512 * 1024;
  HelperUnderTest helper;
  std::string lastWritten;
  {
    Session first;
    ASSERT_EQ(first.ask("write 6 0 initial " + std::to_string(kPadding)), "ok");
    lastWritten = "initial";
    first.close();
    const pid_t firstPid = helper.expectStarted();
    ASSERT_EQ(helper.nextReport(), exitedReport(firstPid, 0));
  }
  std::mt19937 random(6);
  for (int round = 0; round < rounds; ++round) {
    const std::size_t temporariesBefore = temporaryFilesUnder(kOverrideRoot).size();
    const std::string tag = "round" + std::to_string(round);
    Session session;
    const pid_t helperPid = helper.expectStarted();
    std::string answer;
    std::thread writer([&] { answer = session.ask("write 6 0 " + tag + " " + std::to_string(kPadding)); });
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long>(random() % 60000)));
    ::kill(helperPid, SIGKILL);
    writer.join();
    ASSERT_EQ(helper.nextReport(), killedReport(helperPid, SIGKILL))
        << "round " << round << ", the write was answered: " << answer;
    const std::string content = sandbox::readFile(overridePath(6, 0));
    ASSERT_TRUE(isWholeOverride(content, 6, 0, kPadding)) << "round " << round << ": a mix of two writes";
    const std::string found = *tagOfOverride(content);
    const std::size_t temporariesLeft = temporaryFilesUnder(kOverrideRoot).size() - temporariesBefore;
    if (answer == "ok") {
      EXPECT_EQ(found, tag) << "an answered write is lost";
      EXPECT_EQ(temporariesLeft, 0u) << "round " << round << ": an answered write left its temporary file";
    } else {
      EXPECT_TRUE(found == tag || found == lastWritten) << found;
      EXPECT_LE(temporariesLeft, 1u) << "round " << round;
    }
    lastWritten = found;
  }
  // A helper killed between creating its temporary file and renaming it
  // leaves that file behind (hidden, never at an override's name); this
  // counts them, it does not forbid them.
  std::cout << "[ faults   ] " << rounds << " helper kills; temporary files left by the killed helpers: "
            << temporaryFilesUnder(kOverrideRoot).size() << std::endl;
}

}  // namespace
}  // namespace reliability
