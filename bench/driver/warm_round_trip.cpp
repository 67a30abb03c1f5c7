// Warm round trip: GetVersion on an open connection, against the same bytes
// going back and forth over a raw Unix socket between two processes.
#include "bench/driver/bench_context.h"
#include "bench/driver/helper_session.h"
#include "bench/driver/paired_samples.h"
#include "bench/driver/raw_socket_exchange.h"

namespace bench {

void measureWarmRoundTrip(BenchContext& context) {
  constexpr int kWarmUp = 200;
  HelperSession session(context.helper);
  RawSocketExchange floor;
  for (int index = 0; index < kWarmUp; ++index) {
    session.client().getVersion();
    floor.roundTrip();
  }
  const PairedSamples samples = samplePaired(
      context.settings.samples(20000), 20, [&] { return microsecondsOf([&] { session.client().getVersion(); }); },
      [&] { return microsecondsOf([&] { floor.roundTrip(); }); });
  session.end();
  addLatencyRows(context.table, "warm GetVersion round trip", samples, 1.5);
}

}  // namespace bench
