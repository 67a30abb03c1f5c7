/*
 * Lets another thread end a call that is waiting on the connection's socket. The client attaches
 * and detaches the socket, cancellers share ownership of the same state, and one mutex orders them
 * all.
 */
#include <privileged-helper/call_canceller.h>

#include <sys/socket.h>

#include <utility>

#include "client/library/call_cancellation.h"

namespace privileged_helper {

void CallCancellation::attach(int socketFd) {
  const std::lock_guard guard(mutex_);
  socketFd_ = socketFd;
}

void CallCancellation::detach() {
  const std::lock_guard guard(mutex_);
  socketFd_ = -1;
}

void CallCancellation::cancel() noexcept {
  const std::lock_guard guard(mutex_);
  // Set before the shutdown and never cleared, so the call that fails because of it finds the flag
  // set. Without an attached socket only the flag changes.
  canceled_ = true;
  if (socketFd_ >= 0) ::shutdown(socketFd_, SHUT_RDWR);
}

void CallCancellation::shutDown() noexcept {
  const std::lock_guard guard(mutex_);
  if (socketFd_ >= 0) ::shutdown(socketFd_, SHUT_RDWR);
}

bool CallCancellation::canceled() const {
  const std::lock_guard guard(mutex_);
  return canceled_;
}

CallCanceller::CallCanceller(std::shared_ptr<CallCancellation> state) : state_(std::move(state)) {}

void CallCanceller::cancel() const noexcept { state_->cancel(); }

}  // namespace privileged_helper
