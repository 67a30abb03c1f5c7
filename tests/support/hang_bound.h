#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace test_support {

// Every wait of a test on another process, thread or file ends after this
// long and fails with what it was waiting for: a bound against hangs, never
// a measure of speed. Long, because one legitimate wait (a 64 MiB message
// through the sanitizers' allocator on a loaded machine) can take minutes;
// the ctest timeouts of the tests that wait on other processes lie above it,
// so that a hang is reported by the test and not only killed by ctest.
inline constexpr std::chrono::seconds kHangBound{600};

// Throws std::runtime_error saying that `awaited` (a noun phrase: "a line
// from socket-activator (pid 12)") did not come within the hang bound.
[[noreturn]] void reportHang(const std::string& awaited);

// A point kHangBound from now.
class HangDeadline {
 public:
  HangDeadline() : end_(std::chrono::steady_clock::now() + kHangBound) {}

  // What is left of the bound, in milliseconds for poll(); 0 once it passed.
  int remainingMilliseconds() const;
  bool passed() const { return std::chrono::steady_clock::now() >= end_; }

 private:
  std::chrono::steady_clock::time_point end_;
};

// Whether `condition`, checked every `interval`, holds within the hang bound.
// For a wait that must not throw (a thread is still to be joined); its
// caller says what was awaited.
[[nodiscard]] bool eventually(const std::function<bool()>& condition,
                              std::chrono::milliseconds interval = std::chrono::milliseconds(10));

// The same, with reportHang(awaited) after the hang bound.
void waitUntil(const std::function<bool()>& condition, const std::string& awaited,
               std::chrono::milliseconds interval = std::chrono::milliseconds(10));

}  // namespace test_support
