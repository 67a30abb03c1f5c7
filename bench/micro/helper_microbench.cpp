// helper-microbench: the override body, its decoding and validation steps and
// the file hashing, each in process (Google Benchmark). Run it under
// `valgrind --tool=callgrind` to see where one of helper-bench's figures goes.
// The override body writes under /Library, so it runs only inside
// tests/support/sandbox-run.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/support/override_requests.h"
#include "protocol/display_override_request.h"
#include "helper/display_override_validation.h"
#include "helper/display_override_writer.h"
#include "helper/privileged_helper_lifetime.h"
#include "helper/privileged_helper_service.h"
#include "platform/codesign/file_digest.h"
#include "tests/support/sandbox.h"

namespace {

// Shared by the request and the validation benchmarks, so that both ask for property lists of the
// same size.
constexpr std::size_t kPropertyListSize = 1024;

protocol::ByteView viewOf(const std::string& text) {
  return protocol::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void applyOverrideRequest(benchmark::State& state) {
  if (!sandbox::active()) {
    state.SkipWithError("writes /Library: run inside tests/support/sandbox-run");
    return;
  }
  // The reset comes before the timed loop, so only the first iteration starts from it; later ones
  // apply the same request over the results of those before.
  sandbox::reset();
  // The service gets an empty identity and a lifetime whose callback does nothing. It is built
  // outside the loop, as the request is, so that neither is timed.
  helper::PrivilegedHelperService service(helper::ExecutableIdentity{},
                                          std::make_shared<helper::PrivilegedHelperLifetime>([](int) {}), {});
  const auto changes = static_cast<std::size_t>(state.range(0));
  const std::string request = bench::overrideRequestOfChanges(changes, kPropertyListSize);
  for (auto _ : state) {
    helper::applyDisplayOverrideRequest(viewOf(request), service);
  }
  // Items are changes and not requests: 10 iterations with 1000 changes count as 10000 items.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// The runs with 1 and 1000 changes help to tell the fixed cost of a request from the cost of each
// change.
BENCHMARK(applyOverrideRequest)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

void decodeOverrideRequest(benchmark::State& state) {
  const std::string request = bench::overrideRequestOfChanges(static_cast<std::size_t>(state.range(0)), kPropertyListSize);
  for (auto _ : state) {
    // DoNotOptimize keeps the compiler from dropping a decode whose result is otherwise unused.
    benchmark::DoNotOptimize(protocol::decodeDisplayOverrideRequest(viewOf(request)));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(decodeOverrideRequest)->Arg(1000)->Unit(benchmark::kMicrosecond);

void validateOverride(benchmark::State& state) {
  // The 1 and 2 given here must match those passed to the validation below, so that list and
  // expectation agree.
  const std::string propertyList = bench::overridePropertyList(1, 2, kPropertyListSize);
  for (auto _ : state) {
    helper::validateDisplayOverride(viewOf(propertyList), 1, 2);
  }
}
BENCHMARK(validateOverride)->Unit(benchmark::kMicrosecond);

void hashExecutable(benchmark::State& state) {
  for (auto _ : state) {
    // The file is the benchmark's own binary, so the time depends on its size, and figures from
    // builds of different sizes are not directly comparable.
    benchmark::DoNotOptimize(platform::codesign::sha256OfFile("/proc/self/exe"));
  }
}
BENCHMARK(hashExecutable)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
