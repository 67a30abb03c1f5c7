#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>

#include "platform/codesign/message_sender.h"
#include "platform/codesign/peer_admission.h"
#include "platform/codesign/process_identity.h"
#include "tests/codesign/codesign_test_support.h"
#include "tests/support/sanitizer_options.h"

extern char** environ;

namespace platform::codesign {
namespace {

constexpr const char* kClientRequirement =
    R"(anchor apple generic and identifier "one.two" and certificate leaf[subject.OU] = "TEAM1")";

// How a peer is started besides its program and mode: what its process
// does just before it executes the program (system calls only: it runs in
// a fork of this threaded process), and environment entries that come
// before (and so take the place of) this process's own.
struct PeerStart {
  std::function<void()> beforeExecuting;
  std::vector<std::string> environment;
  // Runs here once the peer is started, before its connection is accepted.
  std::function<void(pid_t)> started;
};

// A listening socket and peer processes (copies of the peer probe) that
// connect to it.
class PeerAdmissionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socketPath_ = folder_ / "socket";
    listener_ = helper::FileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_.get(), 4), 0);
  }

  void TearDown() override {
    connection_ = helper::FileDescriptor();
    for (const pid_t pid : children_) ::waitpid(pid, nullptr, 0);
  }

  std::filesystem::path probe(const std::string& name, bool signedAsClient) {
    const std::filesystem::path copy = folder_ / name;
    std::filesystem::copy_file(CODESIGN_PEER_PROBE, copy);
    if (signedAsClient) codesign_test::signFile(copy, "one.two", "TEAM1");
    return copy;
  }

  // Starts the peer and accepts its connection.
  pid_t connectPeer(const std::filesystem::path& program, const std::string& mode = "", PeerStart start = {}) {
    std::vector<std::string> arguments{program.string(), socketPath_.string()};
    if (!mode.empty()) arguments.push_back(mode);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> environment;
    for (std::string& entry : start.environment) environment.push_back(entry.data());
    for (char** entry = environ; *entry != nullptr; ++entry) environment.push_back(*entry);
    environment.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (start.beforeExecuting) start.beforeExecuting();
      ::execve(program.c_str(), argv.data(), environment.data());
      ::_exit(127);
    }
    EXPECT_GT(pid, 0);
    children_.push_back(pid);
    if (start.started) start.started(pid);
    connection_ = helper::FileDescriptor(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_TRUE(connection_.isOpen());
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
  helper::FileDescriptor listener_;
  helper::FileDescriptor connection_;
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

constexpr uid_t kNobody = 65534;

// The peer runs as user 65534; the folder with its program and the socket
// are opened to it.
PeerStart asNobody(const std::string& folder, const std::string& socket) {
  EXPECT_EQ(::chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(::chmod(socket.c_str(), 0777), 0);
  return {[] {
            if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
                ::setresuid(kNobody, kNobody, kNobody) != 0) {
              ::_exit(126);
            }
          },
          {}, nullptr};
}

// The peer is traced from before it executes its program, by this process,
// which lets it run on at once.
PeerStart tracedFromTheStart() {
  // The leak checker cannot run under ptrace.
  return {[] { ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr); }, {test_support::sanitizerOptionsWith("detect_leaks=0")},
          [](pid_t pid) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            ASSERT_TRUE(WIFSTOPPED(status));
            ASSERT_EQ(::ptrace(PTRACE_CONT, pid, nullptr, nullptr), 0);
          }};
}

// A copy of the preload probe at path, owned by owner, in a folder of its
// own with the given mode; the peer preloads it.
PeerStart preloading(const std::filesystem::path& path, uid_t owner, mode_t folderMode) {
  std::filesystem::create_directory(path.parent_path());
  EXPECT_EQ(::chmod(path.parent_path().c_str(), folderMode), 0);
  std::filesystem::copy_file(CODESIGN_PRELOAD_PROBE, path);
  EXPECT_EQ(::chown(path.c_str(), owner, owner), 0);
  EXPECT_EQ(::chmod(path.c_str(), 0755), 0);
  return {nullptr, {"LD_PRELOAD=" + path.string(), test_support::sanitizerOptionsWith("verify_asan_link_order=0")},
          nullptr};
}

// Only the signed executable, and code that only root can have written, may
// run in an admitted peer, and no other process may be able to change that.
TEST_F(PeerAdmissionTest, RefusesAPeerThatRunsOrCouldRunCodeOtherThanItsSignedExecutable) {
  ASSERT_EQ(::geteuid(), 0u) << "peers of another user and files of other owners need root";
  const std::filesystem::path client = probe("client", true);
  const std::filesystem::path folder = folder_.path();
  struct Case {
    const char* name;
    std::string mode;
    PeerStart start;
    const char* refusal;  // nothing: admitted
  };
  const std::vector<Case> cases = {
      {"traced from before it executed", "", tracedFromTheStart(), "traced"},
      {"another user's, dumpable", "dumpable", asNobody(folder, socketPath_), "dumpable"},
      {"another user's, not dumpable", "", asNobody(folder, socketPath_), nullptr},
      {"anonymous executable memory", "anonymous-code", {}, "memory that no file backs"},
      {"executable memory file", "memfd-code", {}, "memory file"},
      {"preloaded library its user owns", "", preloading(folder / "own" / "libprobe.so", kNobody, 0755),
       "someone other than root"},
      {"preloaded library in a folder anyone may write", "", preloading(folder / "open" / "libprobe.so", 0, 0777),
       "someone other than root"},
      {"preloaded library of root's in a sticky folder", "", preloading(folder / "sticky" / "libprobe.so", 0, 01777),
       nullptr},
  };
  for (const Case& peerCase : cases) {
    SCOPED_TRACE(peerCase.name);
    connectPeer(client, peerCase.mode, peerCase.start);
    const std::string reason = refusalReason(admit());
    if (peerCase.refusal == nullptr) {
      EXPECT_EQ(reason, "(admitted)");
    } else {
      EXPECT_NE(reason.find(peerCase.refusal), std::string::npos) << reason;
    }
    connection_ = helper::FileDescriptor();
  }
}

// What `run` gives, run in a child process with a mount namespace of its own
// (so that its mounts vanish with it).
std::string inMountNamespaceOfItsOwn(const std::function<std::string()>& run) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string result = ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                                   ? run()
                                   : "no mount namespace of its own";
    (void)!::write(pipe[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string result;
  char buffer[256];
  for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe[0]);
  ::waitpid(child, nullptr, 0);
  return result;
}

// A client installed on a stacked file system (an overlay whose upper layer
// is another file system, as a container's /usr often is), with a library
// of root's beside it: maps and stat tell such a file's inode apart, and
// the peer is still the signed executable running root's code.
TEST_F(PeerAdmissionTest, AdmitsASignedClientOnAStackedFileSystem) {
  ASSERT_EQ(::geteuid(), 0u) << "mounting needs root";
  const std::filesystem::path folder = folder_.path();
  const std::filesystem::path lower = folder / "lower";
  const std::filesystem::path layers = folder / "layers";
  const std::filesystem::path merged = folder / "merged";
  for (const auto& made : {lower, layers, merged}) std::filesystem::create_directory(made);
  std::filesystem::rename(probe("client", true), lower / "client");
  std::filesystem::copy_file(CODESIGN_PRELOAD_PROBE, lower / "libprobe.so");
  const std::string reason = inMountNamespaceOfItsOwn([&] {
    const std::string options = "lowerdir=" + lower.string() + ",upperdir=" + (layers / "upper").string() +
                                ",workdir=" + (layers / "work").string();
    if (::mount("layers", layers.c_str(), "tmpfs", 0, "mode=0755") != 0 ||
        !std::filesystem::create_directory(layers / "upper") || !std::filesystem::create_directory(layers / "work") ||
        ::mount("overlay", merged.c_str(), "overlay", 0, options.c_str()) != 0) {
      return std::string("the overlay could not be mounted: ") + std::strerror(errno);
    }
    connectPeer(merged / "client", "",
                {nullptr,
                 {"LD_PRELOAD=" + (merged / "libprobe.so").string(),
                  test_support::sanitizerOptionsWith("verify_asan_link_order=0")},
                 nullptr});
    std::string result = refusalReason(admit());
    connection_ = helper::FileDescriptor();
    for (const pid_t pid : children_) ::waitpid(pid, nullptr, 0);
    return result;
  });
  EXPECT_EQ(reason, "(admitted)");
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
    connection_ = helper::FileDescriptor();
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
}  // namespace platform::codesign
