#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cstddef>
#include <span>
#include <variant>

#include "platform/codesign/peer_admission.h"

namespace platform::codesign {

// Every message on an admitted connection must come from the admitted
// process itself: a child that inherited the socket before its parent
// exec'd into the client must not be served as that client. The kernel
// tells the sender of each message when the receiver asks for it
// (SO_PASSCRED); it never joins bytes of different senders in one read.

// Asks the kernel to attach the sender's credentials to everything received
// on the socket from now on. Call right after accept, before replying to
// anything. Throws protocol::PlatformError.
void requestSenderCredentials(int connectedSocket);

// Whether a message whose kernel-attached sender pid is `senderPid` comes
// from the admitted process: the same pid, and the admitted process not
// reaped (so the pid has not been handed to another process).
bool isAdmittedSender(const AdmittedPeer& peer, pid_t senderPid);

struct ReceivedBytes {
  std::size_t count = 0;  // 0 at the end of the stream
};
struct ForeignSender {
  pid_t senderPid = 0;  // 0 when the kernel attached no credentials
};
// The bytes came with descriptors (or other control data beyond the
// sender's credentials). The protocol passes none; the kernel dropped them
// without installing them here.
struct PassedDescriptors {};
using ReceiveResult = std::variant<ReceivedBytes, ForeignSender, PassedDescriptors>;

// Reads what is available into `buffer` (blocking like recvmsg) and checks
// its sender; on ForeignSender or PassedDescriptors the caller closes the
// connection. Throws protocol::PlatformError on a failing read.
ReceiveResult receiveFromAdmittedPeer(int connectedSocket, const AdmittedPeer& peer, std::span<std::byte> buffer);

}  // namespace platform::codesign
