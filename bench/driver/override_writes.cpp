// Requests of N override files: the helper's cost per change, against the
// system calls that storing one file needs, made by a small C program on the
// same file system.
#include <sys/stat.h>

#include <optional>
#include <stdexcept>
#include <string>

#include "bench/driver/bench_context.h"
#include "bench/driver/helper_session.h"
#include "bench/support/override_requests.h"
#include "bench/driver/paired_samples.h"
#include "tests/support/child_process.h"

namespace bench {
namespace {

constexpr std::size_t kPropertyListSize = 1024;
// Beside the helper's override folder, on the same file system.
const std::string kFloorRoot = "/Library/BenchmarkFloor";

struct Batch {
  int changes;
  int samples;
};
constexpr Batch kBatches[] = {{1, 200}, {10, 60}, {100, 20}, {1000, 7}};

void apply(privileged_helper::Client& client, const std::string& request) {
  const privileged_helper::Bytes bytes(request.begin(), request.end());
  const privileged_helper::OperationOutcome outcome = client.applyDisplayOverrides(bytes);
  if (!outcome.succeeded()) throw std::runtime_error("the override request failed: " + outcome.message.value_or(""));
}

double floorMicrosecondsPerChange(const std::string& floorWriter, int changes) {
  const std::string nanoseconds = test_support::outputOf(
      {floorWriter, kFloorRoot, std::to_string(changes), std::to_string(kPropertyListSize)});
  return std::stod(nanoseconds) / 1000 / changes;
}

}  // namespace

void measureOverrideWrites(BenchContext& context) {
  ::mkdir(kFloorRoot.c_str(), 0755);
  HelperSession session(context.helper);
  for (const Batch& batch : kBatches) {
    const std::string request = overrideRequestOfChanges(static_cast<std::size_t>(batch.changes), kPropertyListSize);
    const PairedSamples samples = samplePaired(
        context.settings.samples(batch.samples), batch.samples < 10 ? batch.samples : 10,
        [&] { return microsecondsOf([&] { apply(session.client(), request); }) / batch.changes; },
        [&] { return floorMicrosecondsPerChange(context.settings.floorWriter, batch.changes); });
    addLatencyRows(context.table, "override request, per change, N=" + std::to_string(batch.changes), samples,
                   batch.changes == 1000 ? std::optional<double>(1.25) : std::nullopt);
  }
  session.end();
}

}  // namespace bench
