/*
 * Reduces a set of timings to its median and 99th percentile, each of them a value that was really
 * measured.
 */
#include "bench/support/sample_statistics.h"

#include <algorithm>
#include <cmath>

namespace bench {
namespace {

double percentile(const std::vector<double>& sorted, double fraction) {
  // Of 10 samples the median is the 5th, and of 30 the 99th percentile is rank 30, the largest.
  // The set must not be empty, which summarize rules out first.
  const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
  return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

Summary summarize(std::vector<double> samples) {
  if (samples.empty()) return {};
  std::sort(samples.begin(), samples.end());
  return {percentile(samples, 0.5), percentile(samples, 0.99)};
}

}  // namespace bench
