#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/report_table.h"
#include "bench/support/sample_statistics.h"

namespace bench {

// Samples of the helper and of one floor.
struct PairedSamples {
  std::vector<double> helper;
  std::vector<double> floor;
};

// `samples` samples of each subject, taken in `rounds` alternating rounds so
// that a change in the machine's load falls on all alike; each function
// returns one sample. One set per subject, in the order given.
std::vector<std::vector<double>> sampleAlternating(int samples, int rounds,
                                                   const std::vector<std::function<double()>>& subjects);

// The same for the helper and one floor.
PairedSamples samplePaired(int samples, int rounds, const std::function<double()>& helper,
                           const std::function<double()>& floor);

// "<= 1.3x": the goal of a ratio.
std::string ratioGoalText(double bound);

// Two rows, median and p99, of a time figure; the goal (a bound on the
// helper/floor ratio of the medians) applies to the median row.
void addLatencyRows(ReportTable& table, const std::string& figure, const PairedSamples& samples,
                    std::optional<double> medianRatioGoal);

}  // namespace bench
