// helper-bench: measures the helper beside the floor that the machine allows,
// every figure in the same run as its floor, and prints one table. Run it
// through bench/run, which builds, signs and sets up the sandbox.
#include <exception>
#include <iostream>
#include <string>
#include <utility>

#include "bench/driver/activated_service.h"
#include "bench/driver/bench_context.h"
#include "bench/driver/bench_settings.h"

namespace {

const std::pair<std::string, void (*)(bench::BenchContext&)> kMeasurements[] = {
    {"warm-round-trip", bench::measureWarmRoundTrip},
    {"cold-start", bench::measureColdStart},
    {"cold-apply", bench::measureColdApply},
    {"authorized-call", bench::measureAuthorizedCall},
    {"override-writes", bench::measureOverrideWrites},
    {"executable-hashing", bench::measureExecutableHashing},
    {"request-memory", bench::measureRequestMemory},
    {"concurrent-throughput", bench::measureConcurrentThroughput},
};

}  // namespace

int main(int argc, char** argv) {
  try {
    const bench::BenchSettings settings = bench::parseBenchSettings(argc, argv);
    bench::ActivatedService helper(settings.activator, settings.helperSocket(), settings.helper);
    bench::ActivatedService admittingFloor(settings.activator, settings.admittingFloorSocket(),
                                           settings.admittingFloor);
    bench::ActivatedService applyingFloor(settings.activator, settings.applyingFloorSocket(), settings.applyingFloor);
    bench::ActivatedService bareFloorServer(settings.activator, settings.bareFloorSocket(), settings.bareFloorServer);
    bench::ReportTable table;
    bench::BenchContext context{settings, helper, admittingFloor, applyingFloor, bareFloorServer, table};
    for (const auto& [name, measure] : kMeasurements) {
      if (settings.only.empty() || settings.only == name) measure(context);
    }
    table.print(std::cout);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "helper-bench: " << error.what() << '\n';
    return 1;
  }
}
