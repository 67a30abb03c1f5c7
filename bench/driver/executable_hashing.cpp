// Hashing an executable-sized file: the helper's SHA-256 of a file against
// `openssl dgst -sha256` on the same file.
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/driver/bench_context.h"
#include "bench/support/paired_samples.h"
#include "tests/support/child_process.h"
#include "platform/codesign/file_digest.h"

namespace bench {
namespace {

constexpr std::size_t kMebibyte = 1024 * 1024;
constexpr std::size_t kFileMebibytes = 64;

// Writes 64 chunks of 1 MiB, each refilled with 131072 new 64-bit words. The fixed seed gives the
// same contents on every run, and trunc replaces a file that is already there.
void writeRandomFile(const std::string& path) {
  std::mt19937_64 generator(7);
  std::vector<std::uint64_t> chunk(kMebibyte / sizeof(std::uint64_t));
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  for (std::size_t written = 0; written < kFileMebibytes; ++written) {
    for (std::uint64_t& word : chunk) word = generator();
    file.write(reinterpret_cast<const char*>(chunk.data()), static_cast<std::streamsize>(kMebibyte));
  }
  // A failed write leaves the stream in a failed state, so this one test after the loop covers the
  // chunks as well as the final flush.
  if (!file.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace

void measureExecutableHashing(BenchContext& context) {
  const std::string path = context.settings.workDirectory + "/hash-input";
  writeRandomFile(path);
  const PairedSamples samples = samplePaired(
      context.settings.samples(10), 5, [&] { return microsecondsOf([&] { platform::codesign::sha256OfFile(path); }); },
      [&] { return microsecondsOf([&] { test_support::outputOf({"/usr/bin/openssl", "dgst", "-sha256", path}); }); });
  // Converts microseconds for the whole file to MiB per second: 200000 gives 64 / 0.2 = 320.
  const auto throughput = [](double microseconds) { return kFileMebibytes / (microseconds / 1e6); };
  const double helper = throughput(summarize(samples.helper).median);
  const double floor = throughput(summarize(samples.floor).median);
  // Higher is better for throughput, so the goal is a lower bound, unlike the latency ratios: 475
  // against 500 gives 0.95 and meets it.
  context.table.add({"SHA-256 of a 64 MiB file, median", formatMebibytesPerSecond(helper),
                     formatMebibytesPerSecond(floor), helper / floor, ">= 0.9x", helper / floor >= 0.9});
}

}  // namespace bench
