#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iterator>

#include "platform/codesign/message_sender.h"
#include "platform/codesign/peer_admission.h"
#include "platform/codesign/process_identity.h"
#include "tests/codesign/codesign_test_support.h"

extern char** environ;

namespace codesign {
namespace {

constexpr const char* kClientRequirement =
    R"(anchor apple generic and identifier "one.two" and certificate leaf[subject.OU] = "TEAM1")";

// A listening socket and peer processes (copies of the peer probe) that
// connect to it.
class PeerAdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socketPath_ = folder_ / "socket";
    listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_.get(), 4), 0);
  }

  void TearDown() override {
    connection_ = UniqueFd();
    for (const pid_t pid : children_) ::waitpid(pid, nullptr, 0);
  }

  std::filesystem::path probe(const std::string& name, bool signedAsClient) {
    const std::filesystem::path copy = folder_ / name;
    std::filesystem::copy_file(CODESIGN_PEER_PROBE, copy);
    if (signedAsClient) codesign_test::signFile(copy, "one.two", "TEAM1");
    return copy;
  }

  // Starts the peer and accepts its connection.
  pid_t connectPeer(const std::filesystem::path& program, const std::string& mode = "") {
    std::vector<std::string> arguments{program.string(), socketPath_.string()};
    if (!mode.empty()) arguments.push_back(mode);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    children_.push_back(pid);
    connection_ = UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_TRUE(connection_.valid());
    return pid;
  }

  PeerAdmission admit() {
    return admitPeer(connection_.get(), kClientRequirement, AnchorStore::fromPath(codesign_test::testPki() / "anchors"));
  }

  static std::string refusalReason(const PeerAdmission& admission) {
    const auto* refusal = std::get_if<PeerRefusal>(&admission);
    return refusal != nullptr ? refusal->reason : "(admitted)";
  }

  codesign_test::TemporaryFolder folder_;
  std::filesystem::path socketPath_;
  UniqueFd listener_;
  UniqueFd connection_;
  std::vector<pid_t> children_;
};

TEST_F(PeerAdmissionTest, AdmitsASignedClientAndNamesItsProcess) {
  const pid_t pid = connectPeer(probe("client", true));
  const PeerAdmission admission = admit();
  const auto* peer = std::get_if<AdmittedPeer>(&admission);
  ASSERT_NE(peer, nullptr) << refusalReason(admission);
  EXPECT_EQ(peer->pid, pid);
  EXPECT_EQ(peer->uid, ::getuid());
  EXPECT_EQ(peer->gid, ::getgid());
  EXPECT_EQ(peer->startTime, processStartTime(pid).value_or(0));
  EXPECT_TRUE(pidfdProcessIsAlive(peer->pidfd.get()));
}

TEST_F(PeerAdmissionTest, RefusesPeersWhoseCodeDoesNotSatisfyTheRequirement) {
  connectPeer(probe("unsigned", false));
  EXPECT_NE(refusalReason(admit()).find("code is not signed"), std::string::npos);

  const auto otherIdentifier = probe("other", false);
  codesign_test::signFile(otherIdentifier, "one.other", "TEAM1");
  connectPeer(otherIdentifier);
  EXPECT_NE(refusalReason(admit()).find(R"(identifier "one.other" is not "one.two")"), std::string::npos);
}

// The peer's process is gone before its code is looked at: reaped (its pid
// free for reuse) or still a zombie.
TEST_F(PeerAdmissionTest, RefusesAPeerThatExitedBeforeEvaluation) {
  const pid_t reaped = connectPeer(probe("reaped", true), "exit");
  ASSERT_EQ(::waitpid(reaped, nullptr, 0), reaped);
  children_.clear();
  EXPECT_NE(refusalReason(admit()).find("exited"), std::string::npos) << refusalReason(admit());

  const pid_t zombie = connectPeer(probe("zombie", true), "exit");
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  EXPECT_NE(refusalReason(admit()), "(admitted)");
}

// The sender of every message is checked against the admitted process: a
// forked child sharing the socket is told apart from its admitted parent.
TEST_F(PeerAdmissionTest, TellsTheAdmittedSenderFromAForkedChild) {
  for (const bool childWrites : {false, true}) {
    const pid_t pid = connectPeer(probe(childWrites ? "forking" : "plain", true), childWrites ? "child" : "");
    requestSenderCredentials(connection_.get());
    PeerAdmission admission = admit();
    const auto* peer = std::get_if<AdmittedPeer>(&admission);
    ASSERT_NE(peer, nullptr) << refusalReason(admission);
    ASSERT_EQ(peer->pid, pid);

    ASSERT_EQ(::write(connection_.get(), "?", 1), 1);
    std::byte buffer[16];
    const ReceiveResult received = receiveFromAdmittedPeer(connection_.get(), *peer, buffer);
    if (childWrites) {
      const auto* foreign = std::get_if<ForeignSender>(&received);
      ASSERT_NE(foreign, nullptr);
      EXPECT_NE(foreign->senderPid, pid);
      EXPECT_GT(foreign->senderPid, 0);
    } else {
      const auto* bytes = std::get_if<ReceivedBytes>(&received);
      ASSERT_NE(bytes, nullptr);
      EXPECT_EQ(bytes->count, 1u);
    }
    EXPECT_FALSE(isAdmittedSender(*peer, pid + 1));
    connection_ = UniqueFd();
  }
}

std::size_t openDescriptorCount() {
  const std::filesystem::directory_iterator descriptors("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(descriptors, std::filesystem::directory_iterator()));
}

// The protocol passes no descriptors: bytes that come with some end the
// connection, and none of the descriptors is left in this process.
TEST_F(PeerAdmissionTest, BytesThatComeWithDescriptorsAreRefused) {
  const pid_t pid = connectPeer(probe("passing", true), "descriptors");
  requestSenderCredentials(connection_.get());
  PeerAdmission admission = admit();
  const auto* peer = std::get_if<AdmittedPeer>(&admission);
  ASSERT_NE(peer, nullptr) << refusalReason(admission);
  ASSERT_EQ(peer->pid, pid);

  const std::size_t before = openDescriptorCount();
  ASSERT_EQ(::write(connection_.get(), "?", 1), 1);
  std::byte buffer[16];
  const ReceiveResult received = receiveFromAdmittedPeer(connection_.get(), *peer, buffer);
  EXPECT_TRUE(std::holds_alternative<PassedDescriptors>(received));
  EXPECT_EQ(openDescriptorCount(), before);
}

}  // namespace
}  // namespace codesign
