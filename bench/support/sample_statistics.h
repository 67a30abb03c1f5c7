#pragma once

#include <chrono>
#include <vector>

namespace bench {

// Median and 99th percentile of a set of samples (any unit).
struct Summary {
  double median = 0;
  double p99 = 0;
};

// Nearest-rank percentiles; an empty set gives zeros.
Summary summarize(std::vector<double> samples);

// Microseconds that fn took, on the monotonic clock.
template <typename Fn>
double microsecondsOf(Fn&& fn) {
  const auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace bench
