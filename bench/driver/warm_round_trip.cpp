// Warm round trip: GetVersion on an open connection, against the same-work
// floor answering the same D-Bus-framed bytes with the same sender check per
// message (and, as a further row, against the bare bytes going back and forth
// over a socket pair between two processes).
#include <optional>

#include "bench/driver/bench_context.h"
#include "bench/driver/framed_floor_connection.h"
#include "bench/driver/helper_session.h"
#include "bench/driver/raw_socket_exchange.h"
#include "bench/support/paired_samples.h"

namespace bench {

void measureWarmRoundTrip(BenchContext& context) {
  constexpr int kWarmUp = 200;
  HelperSession session(context.helper);
  std::optional<FramedFloorConnection> floor(std::in_place, context.admittingFloor.socketPath());
  floor->getVersion();
  context.admittingFloor.nextStart();
  RawSocketExchange bare;
  for (int index = 0; index < kWarmUp; ++index) {
    session.client().getVersion();
    floor->getVersion();
    bare.roundTrip();
  }
  const std::vector<std::vector<double>> samples = sampleAlternating(
      context.settings.samples(20000), 20,
      {[&] { return microsecondsOf([&] { session.client().getVersion(); }); },
       [&] { return microsecondsOf([&] { floor->getVersion(); }); },
       [&] { return microsecondsOf([&] { bare.roundTrip(); }); }});
  session.end();
  floor.reset();
  context.admittingFloor.nextExit();
  addLatencyRows(context.table, "warm GetVersion round trip", {samples[0], samples[1]}, 1.15);
  addLatencyRows(context.table, "warm round trip, against a bare socket pair", {samples[0], samples[2]},
                 std::nullopt);
}

}  // namespace bench
