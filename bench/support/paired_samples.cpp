/*
 * Collects timings of several subjects in interleaved rounds and turns a helper and floor pair
 * into report rows. Samples stay raw until the rows are made, where each set is summarized and the
 * helper's figure is divided by the floor's.
 */
#include "bench/support/paired_samples.h"

#include <cstdio>
#include <utility>

namespace bench {
std::string ratioGoalText(double bound) {
  char text[32];
  std::snprintf(text, sizeof text, "<= %.3gx", bound);
  return text;
}

std::vector<std::vector<double>> sampleAlternating(int samples, int rounds,
                                                   const std::vector<std::function<double()>>& subjects) {
  std::vector<std::vector<double>> taken(subjects.size());
  for (int round = 0; round < rounds; ++round) {
    // The first samples % rounds rounds take one extra, so the total is exact: 10 samples in 4
    // rounds are taken as 3, 3, 2 and 2.
    const int inRound = samples / rounds + (round < samples % rounds ? 1 : 0);
    for (std::size_t subject = 0; subject < subjects.size(); ++subject) {
      for (int index = 0; index < inRound; ++index) taken[subject].push_back(subjects[subject]());
    }
  }
  return taken;
}

PairedSamples samplePaired(int samples, int rounds, const std::function<double()>& helper,
                           const std::function<double()>& floor) {
  // The floor runs first in each round, so its set is at index 0 and the two are swapped on
  // return.
  std::vector<std::vector<double>> taken = sampleAlternating(samples, rounds, {floor, helper});
  return PairedSamples{std::move(taken[1]), std::move(taken[0])};
}

void addLatencyRows(ReportTable& table, const std::string& figure, const PairedSamples& samples,
                    std::optional<double> medianRatioGoal) {
  const Summary helper = summarize(samples.helper);
  const Summary floor = summarize(samples.floor);
  ReportRow median{figure + ", median", formatMicroseconds(helper.median), formatMicroseconds(floor.median),
                   helper.median / floor.median, "", std::nullopt};
  if (medianRatioGoal) {
    median.goal = ratioGoalText(*medianRatioGoal);
    // Compares the unrounded ratio: with a bound of 0.5, a ratio of 0.504 is printed as 0.50x and
    // still counts as missed.
    median.goalMet = *median.ratio <= *medianRatioGoal;
  }
  table.add(median);
  table.add({figure + ", p99", formatMicroseconds(helper.p99), formatMicroseconds(floor.p99), helper.p99 / floor.p99,
             "", std::nullopt});
}

}  // namespace bench
