#include "platform/codesign/message_sender.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "helper/platform_error.h"
#include "platform/codesign/process_identity.h"

namespace codesign {
namespace {

constexpr std::size_t kMaxPassedDescriptors = 253;  // the kernel's limit per message

void closePassedDescriptors(const cmsghdr* header) {
  const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
  for (std::size_t i = 0; i < count; ++i) {
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
    ::close(fd);
  }
}

// The sender pid from the control data; passed descriptors are closed.
std::optional<pid_t> takeSenderPid(msghdr& message) {
  std::optional<pid_t> sender;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET) continue;
    if (header->cmsg_type == SCM_RIGHTS) {
      closePassedDescriptors(header);
    } else if (header->cmsg_type == SCM_CREDENTIALS && header->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
      ucred credentials{};
      std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
      sender = credentials.pid;
    }
  }
  return sender;
}

}  // namespace

void requestSenderCredentials(int connectedSocket) {
  const int on = 1;
  if (::setsockopt(connectedSocket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
    throw helper::PlatformError::fromErrno("Cannot ask for sender credentials", errno);
  }
}

bool isAdmittedSender(const AdmittedPeer& peer, pid_t senderPid) {
  return senderPid > 0 && senderPid == peer.pid && pidfdProcessIsAlive(peer.pidfd.get());
}

ReceiveResult receiveFromAdmittedPeer(int connectedSocket, const AdmittedPeer& peer, std::span<std::byte> buffer) {
  alignas(cmsghdr) std::byte control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * kMaxPassedDescriptors)];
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
  if (received < 0) throw helper::PlatformError::fromErrno("Cannot receive from the peer", errno);
  const std::optional<pid_t> sender = takeSenderPid(message);
  if (received == 0) return ReceivedBytes{0};
  if (!sender || !isAdmittedSender(peer, *sender)) return ForeignSender{sender.value_or(0)};
  return ReceivedBytes{static_cast<std::size_t>(received)};
}

}  // namespace codesign
