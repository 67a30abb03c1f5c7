#include "platform/ipc/sender_checked_relay.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <optional>

#include "helper/platform_error.h"

namespace platform::ipc {
namespace {

constexpr std::size_t kChunkSize = 64 * 1024;
// A large request is handed to the bus in runs of up to this many bytes, so
// that the bus library, which grows its message buffer with realloc at every
// read, reads a large request a few times instead of once per chunk.
constexpr int kBusInputBufferSize = 4 * 1024 * 1024;
constexpr std::size_t kChunksPerPump = kBusInputBufferSize / kChunkSize;

// Best effort: SO_SNDBUFFORCE needs CAP_NET_ADMIN, SO_SNDBUF is capped by
// the system; a smaller buffer only means shorter runs.
void enlargeSendBuffer(int socket) {
  if (::setsockopt(socket, SOL_SOCKET, SO_SNDBUFFORCE, &kBusInputBufferSize, sizeof kBusInputBufferSize) != 0) {
    ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &kBusInputBufferSize, sizeof kBusInputBufferSize);
  }
}

bool readableNow(int socket) {
  pollfd watched{socket, POLLIN, 0};
  return ::poll(&watched, 1, 0) > 0;
}

}  // namespace

SenderCheckedRelay::SenderCheckedRelay(int peerSocket, AdmittedPeer& peer)
    : peerSocket_(peerSocket), peer_(peer), chunk_(std::make_unique_for_overwrite<std::byte[]>(kChunkSize)) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
    throw helper::PlatformError::fromErrno("Unable to create the connection's relay", errno);
  }
  relayInput_.reset(pair[0]);
  busInput_.reset(pair[1]);
  enlargeSendBuffer(relayInput_.get());
}

UniqueFd SenderCheckedRelay::takeBusInput() { return std::move(busInput_); }

// A full chunk suggests more is queued: it is moved in the same pump while
// the bus input takes it whole. Smaller reads, every small call among them,
// cost no extra system call.
SenderCheckedRelay::State SenderCheckedRelay::pump(bool peerReadable) {
  if (!peerReadable || !wantsPeerInput()) {
    flushPending();
    return state_;
  }
  for (std::size_t chunk = 0; chunk < kChunksPerPump; ++chunk) {
    receiveFromPeer();
    const bool fullChunk = pending_.size() == kChunkSize;
    flushPending();
    if (!fullChunk || !wantsPeerInput() || !readableNow(peerSocket_)) {
      break;
    }
  }
  return state_;
}

// A read that fails (a reset, say) ends the stream like a close: either way
// nothing more will come.
void SenderCheckedRelay::receiveFromPeer() {
  pendingOffset_ = 0;
  std::optional<std::size_t> received;
  try {
    received = peer_.receive(peerSocket_, std::span<std::byte>(chunk_.get(), kChunkSize));
  } catch (const helper::PlatformError&) {
    received = 0;
  }
  if (!received) {
    pending_ = {};
    state_ = State::refused;
    return;
  }
  pending_ = std::span<std::byte>(chunk_.get(), *received);
  if (*received == 0) {
    state_ = State::peerClosed;
  }
}

void SenderCheckedRelay::flushPending() {
  while (pendingOffset_ < pending_.size()) {
    const ssize_t sent = ::send(relayInput_.get(), pending_.data() + pendingOffset_, pending_.size() - pendingOffset_,
                                MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EAGAIN || errno == EINTR) {
        return;
      }
      throw helper::PlatformError::fromErrno("Unable to pass input to the bus", errno);
    }
    pendingOffset_ += static_cast<std::size_t>(sent);
  }
  pending_ = {};
  pendingOffset_ = 0;
  if (state_ == State::peerClosed) {
    ::shutdown(relayInput_.get(), SHUT_WR);
  }
}

}  // namespace platform::ipc
