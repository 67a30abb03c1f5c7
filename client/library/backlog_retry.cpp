/*
 * Repeats a connection attempt while the listener's backlog is full, up to a deadline on the
 * steady clock.
 */
#include "client/library/backlog_retry.h"

#include <cerrno>
#include <chrono>
#include <thread>

namespace privileged_helper {
namespace {

constexpr std::chrono::milliseconds kRetryBound{2000};
constexpr std::chrono::milliseconds kPause{1};

}  // namespace

int retryWhileBacklogIsFull(const std::function<int()>& connect) {
  const auto deadline = std::chrono::steady_clock::now() + kRetryBound;
  int result = connect();
  // The deadline is checked only between attempts, so connect runs at least once and a slow
  // attempt can end after it.
  while (result == -EAGAIN && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kPause);
    result = connect();
  }
  return result;
}

}  // namespace privileged_helper
