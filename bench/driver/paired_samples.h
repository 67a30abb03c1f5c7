#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/report_table.h"
#include "bench/support/sample_statistics.h"

namespace bench {

// Samples of the helper and of its floor, taken in alternating rounds so that
// a change in the machine's load falls on both alike.
struct PairedSamples {
  std::vector<double> helper;
  std::vector<double> floor;
};

// `samples` samples of each, in `rounds` alternating rounds; each function
// returns one sample.
PairedSamples samplePaired(int samples, int rounds, const std::function<double()>& helper,
                           const std::function<double()>& floor);

// Two rows, median and p99, of a time figure; the goal (a bound on the
// helper/floor ratio of the medians) applies to the median row.
void addLatencyRows(ReportTable& table, const std::string& figure, const PairedSamples& samples,
                    std::optional<double> medianRatioGoal);

}  // namespace bench
