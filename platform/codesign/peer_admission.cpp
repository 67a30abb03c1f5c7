#include "platform/codesign/peer_admission.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/codesign/mapped_code.h"
#include "platform/codesign/peer_tracing.h"
#include "platform/codesign/process_identity.h"
#include "platform/codesign/requirement_evaluation.h"

#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif

namespace platform::codesign {
namespace {

// Refusals travel as exceptions inside this file only.
struct Refused {
  std::string reason;
};

[[noreturn]] void refuseWithErrno(const std::string& what, int error) {
  throw Refused{what + ": " + std::strerror(error)};
}

AdmittedPeer connectingProcess(int connectedSocket) {
  AdmittedPeer peer;
  int pidfd = -1;
  socklen_t length = sizeof pidfd;
  if (::getsockopt(connectedSocket, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) != 0) {
    refuseWithErrno("cannot obtain the peer's pidfd", errno);
  }
  peer.pidfd = helper::FileDescriptor(pidfd);
  struct ucred credentials {};
  length = sizeof credentials;
  if (::getsockopt(connectedSocket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    refuseWithErrno("cannot obtain the peer's credentials", errno);
  }
  if (credentials.pid <= 0) throw Refused{"the peer's process is not visible from here"};
  peer.pid = credentials.pid;
  peer.uid = credentials.uid;
  peer.gid = credentials.gid;
  return peer;
}

// Both the pidfd and the pid were taken from the socket; while the pidfd's
// process is alive the pid cannot name another process.
void requireSameProcess(const AdmittedPeer& peer) {
  if (!pidfdProcessIsAlive(peer.pidfd.get())) throw Refused{"the peer process has exited"};
  const std::optional<std::uint64_t> startTime = processStartTime(peer.pid);
  if (!startTime || *startTime != peer.startTime) throw Refused{"the peer process has been replaced"};
}

// A process in a user namespace of its own may point /proc/<pid>/exe at any
// file it can open without running it (prctl PR_SET_MM_MAP), and one that
// owns a pid namespace may name any process of it as the sender of its
// messages (SCM_CREDENTIALS): only peers in the helper's own user and pid
// namespaces are served. A process keeps its pid namespace for life and can
// leave the helper's user namespace but never come back, so namespaces that
// match after the executable was opened also matched when it was opened.
void requireOwnNamespaces(const AdmittedPeer& peer) {
  for (const char* kind : {"user", "pid"}) {
    const std::optional<NamespaceIdentity> peers = processNamespace(std::to_string(peer.pid), kind);
    if (!peers) throw Refused{"the peer process has exited"};
    if (*peers != processNamespace("self", kind)) throw Refused{std::string("the peer runs in another ") + kind + " namespace"};
  }
}

helper::FileDescriptor openExecutable(const AdmittedPeer& peer) {
  const std::string path = "/proc/" + std::to_string(peer.pid) + "/exe";
  helper::FileDescriptor executable(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!executable.isOpen()) refuseWithErrno("cannot open the peer's executable", errno);
  return executable;
}

// Only the signed executable, and files only root can have written, run in
// the peer, and no other process can change that: it is not traced and not
// dumpable. Read through the peer's /proc folder, which stays bound to the
// process; requireSameProcess afterwards shows it was the peer's.
void requireOnlySignedCode(const AdmittedPeer& peer, int executable) {
  const helper::FileDescriptor processFolder(
      ::open(("/proc/" + std::to_string(peer.pid)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!processFolder.isOpen()) refuseWithErrno("cannot open the peer's /proc folder", errno);
  if (std::optional<std::string> refusal = peerTracingRefusal(processFolder.get())) throw Refused{*refusal};
  struct stat executableStatus {};
  if (::fstat(executable, &executableStatus) != 0) refuseWithErrno("cannot read the peer's executable", errno);
  if (std::optional<std::string> refusal = foreignCodeRefusal(processFolder.get(), executableStatus)) {
    throw Refused{*refusal};
  }
}

AdmittedPeer admit(int connectedSocket, std::string_view requirementText, const AnchorStore& anchors) {
  AdmittedPeer peer = connectingProcess(connectedSocket);
  const std::optional<std::uint64_t> startTime = processStartTime(peer.pid);
  if (!startTime) throw Refused{"the peer process has exited"};
  peer.startTime = *startTime;
  helper::FileDescriptor executable = openExecutable(peer);
  requireOwnNamespaces(peer);
  requireOnlySignedCode(peer, executable.get());
  requireSameProcess(peer);
  const Verdict verdict = evaluateRequirement(executable.get(), requirementText, anchors);
  if (!verdict.satisfied) throw Refused{"the peer's code does not satisfy the requirement: " + verdict.reason};
  requireSameProcess(peer);
  return peer;
}

}  // namespace

PeerAdmission admitPeer(int connectedSocket, std::string_view requirementText) {
  std::optional<AnchorStore> anchors;
  try {
    anchors.emplace(AnchorStore::system());
  } catch (const std::exception& error) {
    return PeerRefusal{std::string("cannot load the trusted anchors: ") + error.what()};
  }
  return admitPeer(connectedSocket, requirementText, *anchors);
}

PeerAdmission admitPeer(int connectedSocket, std::string_view requirementText, const AnchorStore& anchors) {
  try {
    return admit(connectedSocket, requirementText, anchors);
  } catch (const Refused& refusal) {
    return PeerRefusal{refusal.reason};
  } catch (const std::exception& error) {
    return PeerRefusal{std::string("admission failed: ") + error.what()};
  }
}

}  // namespace platform::codesign
