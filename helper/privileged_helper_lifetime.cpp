#include "helper/privileged_helper_lifetime.h"

#include <cstdlib>
#include <utility>

namespace helper {
namespace {

// The counters move by one per event; leaving the 64-bit range can only be a
// programming error, never something a client can cause by itself.
void add(std::int64_t& counter, std::int64_t delta) {
  if (__builtin_add_overflow(counter, delta, &counter)) {
    std::abort();
  }
}

}  // namespace

PrivilegedHelperLifetime::PrivilegedHelperLifetime(ExitFunction exitFunction) : exit_(std::move(exitFunction)) {}

void PrivilegedHelperLifetime::connectionOpened() {
  std::lock_guard guard(lock_);
  add(connectionCount_, 1);
}

void PrivilegedHelperLifetime::connectionClosed() {
  std::lock_guard guard(lock_);
  add(connectionCount_, -1);
  exitIfIdleLocked();
}

void PrivilegedHelperLifetime::operationStarted() {
  std::lock_guard guard(lock_);
  add(operationCount_, 1);
}

void PrivilegedHelperLifetime::operationFinished() {
  std::lock_guard guard(lock_);
  add(operationCount_, -1);
  exitIfIdleLocked();
}

void PrivilegedHelperLifetime::connectionArriving() {
  std::lock_guard guard(lock_);
  add(arrivingCount_, 1);
}

void PrivilegedHelperLifetime::arrivalSettled() {
  std::lock_guard guard(lock_);
  add(arrivingCount_, -1);
  if (exitDue_) {
    exitIfIdleLocked();
  }
}

std::int64_t PrivilegedHelperLifetime::connectionCount() const {
  std::lock_guard guard(lock_);
  return connectionCount_;
}

std::int64_t PrivilegedHelperLifetime::operationCount() const {
  std::lock_guard guard(lock_);
  return operationCount_;
}

// Runs with the lock held, so that nothing can be counted between the
// decision and the exit: a thread that wants to count blocks until the
// process is gone.
void PrivilegedHelperLifetime::exitIfIdleLocked() {
  if (connectionCount_ != 0 || operationCount_ != 0) {
    return;
  }
  exitDue_ = arrivingCount_ != 0;
  if (!exitDue_) {
    exit_(0);
  }
}

}  // namespace helper
