// A changing call that changes nothing, so that what it costs is the frame and
// the authorization: against one polkit check made directly.
#include <stdexcept>
#include <string>

#include "bench/driver/bench_context.h"
#include "bench/driver/direct_polkit_check.h"
#include "bench/driver/helper_session.h"
#include "bench/driver/paired_samples.h"

namespace bench {
namespace {

const std::string kNoChanges = R"({"changes":[],"enableDisplayResolution":false})";

void applyNoChanges(privileged_helper::Client& client) {
  const privileged_helper::OperationOutcome outcome =
      client.applyDisplayOverrides(privileged_helper::Bytes(kNoChanges.begin(), kNoChanges.end()));
  if (!outcome.succeeded()) {
    throw std::runtime_error("the zero-change call failed: " + outcome.message.value_or("status " +
                                                                                     std::to_string(outcome.status)));
  }
}

}  // namespace

void measureAuthorizedCall(BenchContext& context) {
  constexpr int kWarmUp = 10;
  HelperSession session(context.helper);
  DirectPolkitCheck floor(context.settings.authorizationRightName());
  for (int index = 0; index < kWarmUp; ++index) {
    applyNoChanges(session.client());
    floor.check();
  }
  const PairedSamples samples = samplePaired(
      context.settings.samples(400), 10, [&] { return microsecondsOf([&] { applyNoChanges(session.client()); }); },
      [&] { return microsecondsOf([&] { floor.check(); }); });
  session.end();
  addLatencyRows(context.table, "zero-change call (authorized)", samples, 1.1);
}

}  // namespace bench
