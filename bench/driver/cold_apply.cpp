// Cold apply: one override, from a helper that is not running until the
// reply, with polkit allowing; against the same-work floor that starts,
// admits, asks polkit and stores one file the same way.
#include <sys/stat.h>

#include <string>

#include <privileged-helper/client.h>

#include "bench/driver/bench_context.h"
#include "bench/driver/checked_apply.h"
#include "bench/driver/framed_floor_connection.h"
#include "bench/floors/override_file.h"
#include "bench/support/override_requests.h"
#include "bench/support/paired_samples.h"

namespace bench {
namespace {

constexpr double kGoal = 1.2;

void applyThroughHelper(const std::string& socketPath, const std::string& request) {
  privileged_helper::Client client = privileged_helper::Client::connectToSocket(socketPath);
  applyOrThrow(client, request);
}

// From the connection that starts the service until its reply; then the
// connection closes and the service's idle exit is waited for.
template <typename Apply>
double coldApply(ActivatedService& service, Apply&& apply) {
  const double microseconds = microsecondsOf(apply);
  service.nextStart();
  service.nextExit();
  return microseconds;
}

}  // namespace

void measureColdApply(BenchContext& context) {
  ::mkdir(kFloorOverrideRoot, 0755);
  const std::string request = overrideRequestOfChanges(1, kOverridePropertyListSize);
  const PairedSamples samples = samplePaired(
      context.settings.samples(60), 10,
      [&] { return coldApply(context.helper, [&] { applyThroughHelper(context.helper.socketPath(), request); }); },
      [&] {
        return coldApply(context.applyingFloor, [&] {
          FramedFloorConnection(context.applyingFloor.socketPath()).applyDisplayOverrides(request);
        });
      });
  addLatencyRows(context.table, "cold apply of one override, call to reply", samples, kGoal);
}

}  // namespace bench
