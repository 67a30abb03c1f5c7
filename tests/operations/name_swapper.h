#pragma once

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <string>
#include <thread>

namespace helper::testing {

// Exchanges two names (renameat2 RENAME_EXCHANGE) back and forth on a thread
// of its own until destroyed; a round where one of them is missing is simply
// skipped.
class NameSwapper {
 public:
  NameSwapper(std::string first, std::string second)
      : first_(std::move(first)), second_(std::move(second)), thread_([this] { swap(); }) {}
  ~NameSwapper() {
    stop_ = true;
    thread_.join();
  }
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;

  int swaps() const { return swaps_; }

 private:
  static constexpr int kMaximumSwaps = 10'000'000;

  void swap() {
    for (int round = 0; round < kMaximumSwaps && !stop_; ++round) {
      if (::renameat2(AT_FDCWD, first_.c_str(), AT_FDCWD, second_.c_str(), RENAME_EXCHANGE) == 0) {
        ++swaps_;
      }
    }
  }

  const std::string first_;
  const std::string second_;
  std::atomic<bool> stop_ = false;
  std::atomic<int> swaps_ = 0;
  std::thread thread_;
};

}  // namespace helper::testing
