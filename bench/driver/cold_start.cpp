// Cold start: from connecting to the socket of a service that is not running
// until the answer to the first call, the helper against the same-work floor
// started the same way (and, as a further row, against a bare server that
// only answers); and the private memory of each right after.
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <privileged-helper/client.h>

#include "bench/driver/bench_context.h"
#include "bench/driver/framed_floor_connection.h"
#include "bench/driver/raw_socket_exchange.h"
#include "bench/floors/protocol_message_sizes.h"
#include "bench/support/paired_samples.h"
#include "bench/support/process_memory.h"
#include "tests/support/raw_bus.h"

namespace bench {
namespace {

constexpr double kStartGoal = 1.2;
constexpr double kMemoryGoal = 1.25;

struct MemorySamples {
  std::vector<double> uniqueKiB;
  std::vector<double> proportionalKiB;

  void add(const ProcessMemory& memory) {
    uniqueKiB.push_back(static_cast<double>(memory.uniqueKiB));
    proportionalKiB.push_back(static_cast<double>(memory.proportionalKiB));
  }
  double medianUnique() const { return summarize(uniqueKiB).median; }
  // "1.2 MiB (Pss 3.4 MiB)": the medians.
  std::string describe() const {
    return formatKibibytes(static_cast<long>(medianUnique())) + " (Pss " +
           formatKibibytes(static_cast<long>(summarize(proportionalKiB).median)) + ")";
  }
};

// One cold start of a socket-activated service: `firstReply` connects and
// waits for the answer to the first call, and returns what keeps the
// connection open; the service's memory is taken before it is closed.
template <typename FirstReply>
double coldStart(ActivatedService& service, MemorySamples& memory, FirstReply&& firstReply) {
  decltype(firstReply()) connection;
  const double microseconds = microsecondsOf([&] { connection = firstReply(); });
  memory.add(readProcessMemory(service.nextStart()));
  connection.reset();
  service.nextExit();
  return microseconds;
}

// The bare server's connection: the call's bytes and the reply's, nothing else.
class BareConnection {
 public:
  explicit BareConnection(const std::string& socketPath) : fd_(test_support::connectToSocket(socketPath)) {
    const char call[kGetVersionCallSize] = {};
    char reply[kGetVersionReplySize];
    writeFully(fd_, call, sizeof call);
    readFully(fd_, reply, sizeof reply);
  }
  BareConnection(const BareConnection&) = delete;
  BareConnection& operator=(const BareConnection&) = delete;
  ~BareConnection() { ::close(fd_); }

 private:
  int fd_;
};

void addMemoryRow(ReportTable& table, const std::string& figure, const MemorySamples& helper,
                  const MemorySamples& floor, std::optional<double> goal) {
  const double ratio = helper.medianUnique() / floor.medianUnique();
  ReportRow row{figure, helper.describe(), floor.describe(), ratio, "", std::nullopt};
  if (goal) {
    row.goal = ratioGoalText(*goal);
    row.goalMet = ratio <= *goal;
  }
  table.add(row);
}

}  // namespace

void measureColdStart(BenchContext& context) {
  MemorySamples helperMemory, floorMemory, bareMemory;
  const std::string& helperSocket = context.helper.socketPath();
  const std::string& floorSocket = context.admittingFloor.socketPath();
  const std::string& bareSocket = context.bareFloorServer.socketPath();
  std::vector<std::vector<double>> times = sampleAlternating(
      context.settings.samples(60), 10,
      {[&] {
         return coldStart(context.helper, helperMemory, [&] {
           auto client =
               std::make_unique<privileged_helper::Client>(privileged_helper::Client::connectToSocket(helperSocket));
           client->getVersion();
           return client;
         });
       },
       [&] {
         return coldStart(context.admittingFloor, floorMemory, [&] {
           auto connection = std::make_unique<FramedFloorConnection>(floorSocket);
           connection->getVersion();
           return connection;
         });
       },
       [&] {
         return coldStart(context.bareFloorServer, bareMemory,
                          [&] { return std::make_unique<BareConnection>(bareSocket); });
       }});
  addLatencyRows(context.table, "cold start to first reply", {times[0], times[1]}, kStartGoal);
  addLatencyRows(context.table, "cold start, against a bare server", {times[0], times[2]}, std::nullopt);
  addMemoryRow(context.table, "private memory after start (USS)", helperMemory, floorMemory, kMemoryGoal);
  addMemoryRow(context.table, "private memory after start, against a bare server", helperMemory, bareMemory,
               std::nullopt);
}

}  // namespace bench
