// Requests of N override files: the helper's cost per change, against the
// system calls that storing one file needs, made by a small C program on the
// same file system.
#include <sys/stat.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "bench/driver/bench_context.h"
#include "bench/driver/checked_apply.h"
#include "bench/driver/helper_session.h"
#include "bench/floors/override_file.h"
#include "bench/support/override_requests.h"
#include "bench/support/paired_samples.h"
#include "tests/support/child_process.h"

namespace bench {
namespace {

// Here samples is the full count, before a quick run reduces it: 60 becomes 6, while 20 and 7 both
// become 3.
struct Batch {
  int changes;
  int samples;
};
constexpr Batch kBatches[] = {{1, 200}, {10, 60}, {100, 20}, {1000, 7}};

// The writer's output is the time of the whole batch in nanoseconds, so 5000000 for 100 changes is
// 5000 microseconds, or 50 per change. stod throws if the output does not begin with a number.
double floorMicrosecondsPerChange(const std::string& floorWriter, int changes) {
  const std::string nanoseconds = test_support::outputOf(
      {floorWriter, kFloorOverrideRoot, std::to_string(changes), std::to_string(kOverridePropertyListSize)});
  return std::stod(nanoseconds) / 1000 / changes;
}

}  // namespace

void measureOverrideWrites(BenchContext& context) {
  ::mkdir(kFloorOverrideRoot, 0755);
  // One session serves all batches, so the helper's start stays out of the samples.
  HelperSession session(context.helper);
  for (const Batch& batch : kBatches) {
    const std::string request =
        overrideRequestOfChanges(static_cast<std::size_t>(batch.changes), kOverridePropertyListSize);
    // The rounds are capped at the batch's full sample count: 7 for N=1000, 10 for the others.
    const PairedSamples samples = samplePaired(
        context.settings.samples(batch.samples), batch.samples < 10 ? batch.samples : 10,
        [&] { return microsecondsOf([&] { applyOrThrow(session.client(), request); }) / batch.changes; },
        [&] { return floorMicrosecondsPerChange(context.settings.floorWriter, batch.changes); });
    // At N=1000 the fixed cost of a request is spread over the most changes, so this ratio comes
    // closest to the cost per file; it alone carries a goal.
    addLatencyRows(context.table, "override request, per change, N=" + std::to_string(batch.changes), samples,
                   batch.changes == 1000 ? std::optional<double>(1.25) : std::nullopt);
  }
  session.end();
}

}  // namespace bench
