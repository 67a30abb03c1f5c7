// Aggregate GetVersion throughput of 1 to 16 clients at once, each a process
// with its own connection, against as many raw-socket pairs.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <privileged-helper/client.h>

#include "bench/driver/bench_context.h"
#include "bench/driver/raw_socket_exchange.h"

namespace bench {
namespace {

// Makes one client's call; made in the client's own process, after the fork.
using CallMaker = std::function<std::function<void()>()>;

// Owns both descriptors and closes them in its destructor. A copy would close the same two again,
// so it is handed on by reference.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe failed");
    read = ends[0];
    write = ends[1];
  }
  ~Pipe() {
    ::close(read);
    ::close(write);
  }
};

// Runs in the forked child: it connects, reports that it is ready, waits for its start byte,
// counts calls until the deadline and sends the count. Leaving through _exit skips the exit
// handlers and stream buffers inherited from the parent.
[[noreturn]] void runClient(const CallMaker& makeCall, Pipe& ready, Pipe& go, Pipe& results,
                            std::chrono::duration<double> duration) {
  std::uint64_t calls = 0;
  try {
    const std::function<void()> call = makeCall();
    // An untimed first call keeps connecting and, for the helper, the start of the service out of
    // the measured period.
    call();
    writeFully(ready.write, "r", 1);
    char start;
    readFully(go.read, &start, 1);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < deadline) {
      call();
      ++calls;
    }
  } catch (const std::exception&) {
    // Zero marks a failure: the parent throws on it, so a run that broke off halfway is not added
    // to the total.
    calls = 0;
  }
  // Eight bytes are far below PIPE_BUF, so a single write of them is atomic and counts from
  // clients sharing the pipe do not interleave.
  writeFully(results.write, &calls, sizeof calls);
  ::_exit(0);
}

// Calls per second of `clients` processes calling at once for `duration`.
double aggregateRate(int clients, std::chrono::duration<double> duration, const CallMaker& makeCall) {
  Pipe ready, go, results;
  std::vector<pid_t> children;
  for (int index = 0; index < clients; ++index) {
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) runClient(makeCall, ready, go, results, duration);
    children.push_back(child);
  }
  char ignored;
  for (int index = 0; index < clients; ++index) readFully(ready.read, &ignored, 1);
  // Each client reads exactly one byte, so 4 clients need four. They are written only after every
  // client has reported ready, so that the timed periods overlap.
  writeFully(go.write, std::string(static_cast<std::size_t>(clients), 'g').data(), static_cast<std::size_t>(clients));
  std::uint64_t total = 0;
  for (int index = 0; index < clients; ++index) {
    std::uint64_t calls = 0;
    readFully(results.read, &calls, sizeof calls);
    if (calls == 0) throw std::runtime_error("a client of the throughput figure failed");
    total += calls;
  }
  for (const pid_t child : children) ::waitpid(child, nullptr, 0);
  // The clients run side by side, so the time counts once: two clients with 1000 calls each in 2.0
  // seconds give 2000 / 2.0 = 1000 calls per second.
  return static_cast<double>(total) / duration.count();
}

}  // namespace

void measureConcurrentThroughput(BenchContext& context) {
  const std::chrono::duration<double> duration(context.settings.quick ? 0.3 : 2.0);
  const std::string socket = context.helper.socketPath();
  const CallMaker helperCall = [&socket] {
    auto client = std::make_shared<privileged_helper::Client>(
        privileged_helper::Client::connectToSocket(socket));
    return [client] { client->getVersion(); };
  };
  const CallMaker floorCall = [] {
    auto exchange = std::make_shared<RawSocketExchange>();
    return [exchange] { exchange->roundTrip(); };
  };
  for (const int clients : {1, 2, 4, 8, 16}) {
    const double floor = aggregateRate(clients, duration, floorCall);
    const double helper = aggregateRate(clients, duration, helperCall);
    // The clients of a round share one helper start, so one start and one exit are read. Waiting
    // for the exit lets the next round begin with the helper stopped.
    context.helper.nextStart();
    context.helper.nextExit();
    context.table.add({"GetVersion throughput, " + std::to_string(clients) + (clients == 1 ? " client" : " clients"),
                       formatRate(helper), formatRate(floor), helper / floor, "", std::nullopt});
  }
}

}  // namespace bench
