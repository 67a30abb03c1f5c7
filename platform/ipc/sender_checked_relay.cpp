/*
 * Passes a peer's bytes on to the bus one chunk at a time, through a socket pair. A new chunk is
 * received only once the last has gone out whole, so a slow bus holds the peer back instead of
 * growing a buffer. The state leaves open once, for peerClosed or refused, and never returns.
 */
#include "platform/ipc/sender_checked_relay.h"

#include <sys/socket.h>

#include <cerrno>
#include <optional>

#include "protocol/platform_error.h"

namespace platform::ipc {
namespace {

constexpr std::size_t kChunkSize = 64 * 1024;

}  // namespace

SenderCheckedRelay::SenderCheckedRelay(int peerSocket, AdmittedPeer& peer, InboundStream stream)
    : peerSocket_(peerSocket),
      peer_(peer),
      stream_(std::move(stream)),
      chunk_(std::make_unique_for_overwrite<std::byte[]>(kChunkSize)) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
    throw protocol::PlatformError::fromErrno("Unable to create the connection's relay", errno);
  }
  relayInput_ = helper::FileDescriptor(pair[0]);
  busInput_ = helper::FileDescriptor(pair[1]);
}

helper::FileDescriptor SenderCheckedRelay::takeBusInput() { return std::move(busInput_); }

SenderCheckedRelay::State SenderCheckedRelay::pump(bool peerReadable) {
  if (peerReadable && wantsPeerInput()) {
    receiveFromPeer();
  }
  flushPending();
  return state_;
}

// A read that fails (a reset, say) ends the stream like a close: either way
// nothing more will come.
void SenderCheckedRelay::receiveFromPeer() {
  pendingOffset_ = 0;
  std::optional<std::size_t> received;
  try {
    received = peer_.receive(peerSocket_, std::span<std::byte>(chunk_.get(), kChunkSize));
  } catch (const protocol::PlatformError&) {
    received = 0;
  }
  // No value means a refused sender, while a count of 0 means the end of the stream.
  if (!received) {
    pending_ = {};
    state_ = State::refused;
    return;
  }
  pending_ = std::span<std::byte>(chunk_.get(), *received);
  if (*received == 0) {
    state_ = State::peerClosed;
  } else if (!stream_.follow(pending_)) {
    // The whole chunk is dropped, even if the offence lies in its last bytes.
    pending_ = {};
    state_ = State::refused;
  }
}

void SenderCheckedRelay::flushPending() {
  while (pendingOffset_ < pending_.size()) {
    const ssize_t sent = ::send(relayInput_.get(), pending_.data() + pendingOffset_, pending_.size() - pendingOffset_,
                                MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        // The rest waits for the next pump(): if 40000 of 65536 bytes went out, sending resumes at
        // offset 40000.
        return;
      }
      throw protocol::PlatformError::fromErrno("Unable to pass input to the bus", errno);
    }
    pendingOffset_ += static_cast<std::size_t>(sent);
  }
  pending_ = {};
  pendingOffset_ = 0;
  // The read that saw the close left nothing pending, so the bus gets all earlier bytes before the
  // end of file.
  if (state_ == State::peerClosed) {
    ::shutdown(relayInput_.get(), SHUT_WR);
  }
}

}  // namespace platform::ipc
