// Peak memory of the helper for one large override request: the growth of its
// peak resident size over its idle size, in multiples of the request's size.
#include <optional>
#include <string>

#include "bench/driver/bench_context.h"
#include "bench/driver/helper_session.h"
#include "bench/support/override_requests.h"
#include "bench/support/process_memory.h"
#include "tests/support/bytes_of.h"

namespace bench {
namespace {

constexpr long kKibibytesPerMebibyte = 1024;
constexpr double kGrowthGoal = 3;

// What the call came to: "" when the override was written, else why not.
std::string send(privileged_helper::Client& client, const std::string& request) {
  const privileged_helper::Bytes bytes = test_support::bytesOf(request);
  try {
    const privileged_helper::OperationOutcome outcome = client.applyDisplayOverrides(bytes);
    return outcome.message.value_or("");
  } catch (const privileged_helper::ClientError& error) {
    return error.what();
  }
}

// The last part of a failure's description: what the client library puts
// before it is the same for every call.
std::string causeOf(const std::string& failure) {
  const std::size_t separator = failure.rfind(": ");
  return separator == std::string::npos ? failure : failure.substr(separator + 2);
}

}  // namespace

void measureRequestMemory(BenchContext& context) {
  // 3 MiB: near the largest message the helper takes (4 MiB); 100 MiB: refused at its header.
  for (const long mebibytes : {1L, 3L, 100L}) {
    const std::string request = overrideRequestOfSize(static_cast<std::size_t>(mebibytes * 1024 * 1024));
    HelperSession session(context.helper);
    // A refused request closes its connection; a second one keeps the helper
    // from its idle exit until its memory has been read.
    std::optional<privileged_helper::Client> keeper(privileged_helper::Client::connectToSocket(
        context.helper.socketPath()));
    keeper->getVersion();
    const long idleKiB = readProcessMemory(session.helperPid()).residentKiB;
    const std::string failure = send(session.client(), request);
    const long peakKiB = readProcessMemory(session.helperPid()).peakResidentKiB;
    keeper.reset();
    session.end();
    const double growth =
        static_cast<double>(peakKiB - idleKiB) / static_cast<double>(mebibytes * kKibibytesPerMebibyte);
    std::string figure = "peak memory, " + std::to_string(mebibytes) + " MiB request";
    if (!failure.empty()) figure += " (not written: " + causeOf(failure) + ")";
    context.table.add({figure, formatKibibytes(peakKiB), formatKibibytes(idleKiB) + " idle", growth,
                       "<= 3x size + idle", growth <= kGrowthGoal});
  }
}

}  // namespace bench
