#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include "helper/incoming_connection.h"

namespace helper {

// Counts open connections and operations in flight; the process ends with
// status 0 right after a decrease that leaves both at zero, with the lock
// still held so that nothing can be counted between the decision and the exit.
// An exit that falls due while connections are arriving waits until they have
// settled: it is taken then if none of them was accepted.
class PrivilegedHelperLifetime final : public ConnectionArrivals {
 public:
  // Production passes ::exit; tests pass a function that records the call.
  using ExitFunction = std::function<void(int)>;

  explicit PrivilegedHelperLifetime(ExitFunction exitFunction);

  void connectionOpened();
  void connectionClosed();
  void operationStarted();
  void operationFinished();
  void connectionArriving() override;
  void arrivalSettled() override;

  std::int64_t connectionCount() const;
  std::int64_t operationCount() const;

 private:
  void exitIfIdleLocked();

  mutable std::mutex lock_;
  std::int64_t connectionCount_ = 0;
  std::int64_t operationCount_ = 0;
  std::int64_t arrivingCount_ = 0;
  bool exitDue_ = false;
  ExitFunction exit_;
};

}  // namespace helper
