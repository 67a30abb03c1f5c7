#include "platform/codesign/message_sender.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "protocol/platform_error.h"
#include "platform/codesign/process_identity.h"

namespace platform::codesign {
namespace {

// Room for the sender's credentials and nothing more. Descriptors that a
// peer passes along find no room, so the kernel never installs them in the
// helper: it drops them and reports a truncated control message.
constexpr std::size_t kControlSize = CMSG_SPACE(sizeof(ucred));

void closePassedDescriptors(const cmsghdr* header) {
  const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
  for (std::size_t i = 0; i < count; ++i) {
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
    ::close(fd);
  }
}

struct ControlData {
  std::optional<pid_t> sender;
  bool descriptors = false;
};

// The sender pid from the control data, and whether descriptors came along
// (only if the credentials were missing could any fit; they are closed).
ControlData readControlData(msghdr& message) {
  ControlData control;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET) continue;
    if (header->cmsg_type == SCM_RIGHTS) {
      closePassedDescriptors(header);
      control.descriptors = true;
    } else if (header->cmsg_type == SCM_CREDENTIALS && header->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
      ucred credentials{};
      std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
      control.sender = credentials.pid;
    }
  }
  return control;
}

}  // namespace

void requestSenderCredentials(int connectedSocket) {
  const int on = 1;
  if (::setsockopt(connectedSocket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    throw protocol::PlatformError::fromErrno("Cannot ask for sender credentials", errno);
  }
}

bool isAdmittedSender(const AdmittedPeer& peer, pid_t senderPid) {
  return senderPid > 0 && senderPid == peer.pid && pidfdProcessIsAlive(peer.pidfd.get());
}

ReceiveResult receiveFromAdmittedPeer(int connectedSocket, const AdmittedPeer& peer, std::span<std::byte> buffer) {
  alignas(cmsghdr) std::byte control[kControlSize];
  iovec data{buffer.data(), buffer.size()};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t received = -1;
  do {
    received = ::recvmsg(connectedSocket, &message, MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  if (received < 0) throw protocol::PlatformError::fromErrno("Cannot receive from the peer", errno);
  const ControlData controlData = readControlData(message);
  if (controlData.descriptors || (message.msg_flags & MSG_CTRUNC) != 0) return PassedDescriptors{};
  if (received == 0) return ReceivedBytes{0};
  const std::optional<pid_t> sender = controlData.sender;
  if (!sender || !isAdmittedSender(peer, *sender)) return ForeignSender{sender.value_or(0)};
  return ReceivedBytes{static_cast<std::size_t>(received)};
}

}  // namespace platform::codesign
