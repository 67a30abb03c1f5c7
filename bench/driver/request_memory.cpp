// Peak memory of the helper for one large override request: the growth of its
// peak resident size over its idle size, in multiples of the request's size;
// and for lists that would expand far beyond their size, the peak and what
// stays resident after the call.
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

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
  } catch (const std::length_error& error) {
    // The client library refuses a call larger than the helper's message
    // bound before sending it.
    return error.what();
  }
}

// The last part of a failure's description: what the client library puts
// before it is the same for every call.
std::string causeOf(const std::string& failure) {
  const std::size_t separator = failure.rfind(": ");
  return separator == std::string::npos ? failure : failure.substr(separator + 2);
}

// The helper's memory around one call that sends `request` on a session of
// its own: idle before, and `settle` after the answer.
struct MemoryAroundCall {
  long idleKiB = 0;
  ProcessMemory after;
  std::string failure;
};

MemoryAroundCall memoryAroundCall(BenchContext& context, const std::string& request,
                                  std::chrono::milliseconds settle) {
  HelperSession session(context.helper);
  // A refused request closes its connection; a second one keeps the helper
  // from its idle exit until its memory has been read.
  std::optional<privileged_helper::Client> keeper(privileged_helper::Client::connectToSocket(
      context.helper.socketPath()));
  keeper->getVersion();
  MemoryAroundCall memory;
  memory.idleKiB = readProcessMemory(session.helperPid()).residentKiB;
  memory.failure = send(session.client(), request);
  std::this_thread::sleep_for(settle);
  memory.after = readProcessMemory(session.helperPid());
  keeper.reset();
  session.end();
  return memory;
}

constexpr long kExpansionPeakGoalKiB = 64 * 1024;
// "Back near idle": what a call may leave resident after it (the allocator's
// own bookkeeping, pages of code first touched by the call).
constexpr long kLeftAfterCallGoalKiB = 2 * 1024;
constexpr std::chrono::milliseconds kAfterReply{200};

struct ExpandingList {
  const char* name;
  std::size_t sharedSize;
  std::uint32_t references;
};

// Lists near the message bound that would expand to gigabytes if each
// reference were copied: refused, with the helper's peak under the goal and
// its resident size back near idle once the call has ended.
void measureExpandingLists(BenchContext& context) {
  const ExpandingList lists[] = {
      {"197 KB of data shared 2.8 million times", 197'000, 2'800'000},
      {"an empty string shared 3 million times", 0, 3'000'000},
  };
  for (const ExpandingList& list : lists) {
    const std::string request = expandingOverrideRequest(list.sharedSize, list.references);
    // The helper gives freed memory back right after it replied.
    const MemoryAroundCall memory = memoryAroundCall(context, request, kAfterReply);
    const long idleKiB = memory.idleKiB;
    const ProcessMemory& after = memory.after;
    const std::string& failure = memory.failure;
    const std::string figure = std::string("expanding list, ") + list.name + ", " +
                               std::to_string(request.size() / 1024) + " KiB request (" +
                               (failure.empty() ? std::string("written") : "refused: " + causeOf(failure)) + ")";
    context.table.add({"peak memory, " + figure, formatKibibytes(after.peakResidentKiB),
                       formatKibibytes(idleKiB) + " idle", std::nullopt, "< 64 MiB",
                       after.peakResidentKiB < kExpansionPeakGoalKiB});
    context.table.add({"resident after the call, " + figure, formatKibibytes(after.residentKiB),
                       formatKibibytes(idleKiB) + " idle", std::nullopt, "<= idle + 2 MiB",
                       after.residentKiB <= idleKiB + kLeftAfterCallGoalKiB});
  }
}

}  // namespace

void measureRequestMemory(BenchContext& context) {
  // 3 MiB: near the largest message the helper takes (4 MiB); 100 MiB: refused at its header.
  for (const long mebibytes : {1L, 3L, 100L}) {
    const std::string request = overrideRequestOfSize(static_cast<std::size_t>(mebibytes * 1024 * 1024));
    const MemoryAroundCall memory = memoryAroundCall(context, request, std::chrono::milliseconds(0));
    const long idleKiB = memory.idleKiB;
    const long peakKiB = memory.after.peakResidentKiB;
    const std::string& failure = memory.failure;
    const double growth =
        static_cast<double>(peakKiB - idleKiB) / static_cast<double>(mebibytes * kKibibytesPerMebibyte);
    std::string figure = "peak memory, " + std::to_string(mebibytes) + " MiB request";
    if (!failure.empty()) figure += " (not written: " + causeOf(failure) + ")";
    context.table.add({figure, formatKibibytes(peakKiB), formatKibibytes(idleKiB) + " idle", growth,
                       "<= 3x size + idle", growth <= kGrowthGoal});
  }
  measureExpandingLists(context);
}

}  // namespace bench
