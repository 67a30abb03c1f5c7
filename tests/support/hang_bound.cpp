/*
 * Turns waits that might not end into errors: eventually() polls a condition against a
 * HangDeadline taken on entry, and waitUntil() converts its false into the exception of
 * reportHang().
 */
#include "tests/support/hang_bound.h"

#include <stdexcept>
#include <thread>

namespace test_support {

void reportHang(const std::string& awaited) {
  throw std::runtime_error("hang: waited the hang bound of " + std::to_string(kHangBound.count()) + " s for " + awaited);
}

int HangDeadline::remainingMilliseconds() const {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
  // Clamped because poll() takes a negative timeout as no limit.
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds interval) {
  const HangDeadline deadline;
  // Checked before the deadline, so the condition runs once more after the last sleep.
  while (!condition()) {
    if (deadline.passed()) return false;
    std::this_thread::sleep_for(interval);
  }
  return true;
}

void waitUntil(const std::function<bool()>& condition, const std::string& awaited,
               std::chrono::milliseconds interval) {
  if (!eventually(condition, interval)) reportHang(awaited);
}

}  // namespace test_support
