#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

namespace helper {

// Counts open connections and operations in flight; the process ends with
// status 0 right after a decrease that leaves both at zero, with the lock
// still held so that nothing can be counted between the decision and the exit.
class PrivilegedHelperLifetime {
 public:
  // Production passes ::exit; tests pass a function that records the call.
  using ExitFunction = std::function<void(int)>;

  explicit PrivilegedHelperLifetime(ExitFunction exitFunction);

  void connectionOpened();
  void connectionClosed();
  void operationStarted();
  void operationFinished();

  std::int64_t connectionCount() const;
  std::int64_t operationCount() const;

 private:
  void exitIfIdleLocked();

  mutable std::mutex lock_;
  std::int64_t connectionCount_ = 0;
  std::int64_t operationCount_ = 0;
  ExitFunction exit_;
};

}  // namespace helper
