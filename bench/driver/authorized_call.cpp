// A changing call that changes nothing, so that what it costs is the frame and
// the authorization: against one polkit check made directly.
#include <string>

#include "bench/driver/bench_context.h"
#include "bench/driver/checked_apply.h"
#include "bench/driver/direct_polkit_check.h"
#include "bench/driver/helper_session.h"
#include "bench/support/paired_samples.h"

namespace bench {
namespace {

const std::string kNoChanges = R"({"changes":[],"enableDisplayResolution":false})";

}  // namespace

void measureAuthorizedCall(BenchContext& context) {
  constexpr int kWarmUp = 10;
  HelperSession session(context.helper);
  DirectPolkitCheck floor(context.settings.authorizationRightName());
  for (int index = 0; index < kWarmUp; ++index) {
    applyOrThrow(session.client(), kNoChanges);
    floor.check();
  }
  const PairedSamples samples = samplePaired(
      context.settings.samples(400), 10,
      [&] { return microsecondsOf([&] { applyOrThrow(session.client(), kNoChanges); }); },
      [&] { return microsecondsOf([&] { floor.check(); }); });
  session.end();
  addLatencyRows(context.table, "zero-change call (authorized)", samples, 1.1);
}

}  // namespace bench
