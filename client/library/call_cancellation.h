#pragma once

#include <mutex>

namespace privileged_helper {

// What a Client and its CallCancellers share: the connection's socket while
// it is open, and whether a call was canceled. Canceling shuts the socket
// down, which ends the call waiting on it at once; the lock keeps a socket
// number from being shut down after the connection closed it.
class CallCancellation {
 public:
  void attach(int socketFd);
  void detach();
  void cancel() noexcept;
  // Shuts the socket down without counting it as canceled.
  void shutDown() noexcept;
  bool canceled() const;

 private:
  mutable std::mutex mutex_;
  int socketFd_ = -1;
  bool canceled_ = false;
};

}  // namespace privileged_helper
