// Cold start: from connecting to the socket of a service that is not running
// until the answer to the first message, the helper against the minimal
// server started the same way; and the resident memory of each right after.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <privileged-helper/client.h>

#include "bench/driver/bench_context.h"
#include "bench/driver/paired_samples.h"
#include "bench/driver/raw_socket_exchange.h"
#include "bench/floors/protocol_message_sizes.h"
#include "bench/support/process_memory.h"

namespace bench {
namespace {

int connectTo(const std::string& socketPath) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  const int error = errno;
  if (fd >= 0) ::close(fd);
  throw std::runtime_error("connect " + socketPath + ": " + std::strerror(error));
}

struct ResidentSamples {
  std::vector<double> residentKiB;
  std::vector<double> anonymousKiB;

  void add(const ProcessMemory& memory) {
    residentKiB.push_back(static_cast<double>(memory.residentKiB));
    anonymousKiB.push_back(static_cast<double>(memory.anonymousKiB));
  }
  // "9.8 MiB (own 1.2 MiB)": the median resident size and its anonymous part.
  std::string describe() const {
    return formatKibibytes(static_cast<long>(summarize(residentKiB).median)) + " (own " +
           formatKibibytes(static_cast<long>(summarize(anonymousKiB).median)) + ")";
  }
};

struct ColdSamples {
  PairedSamples startTimes;
  ResidentSamples helperMemory;
  ResidentSamples floorMemory;
};

double coldHelper(ActivatedService& service, ResidentSamples& memory) {
  std::optional<privileged_helper::Client> client;
  const double microseconds = microsecondsOf([&] {
    client.emplace(privileged_helper::Client::connectToSocket(service.socketPath()));
    client->getVersion();
  });
  memory.add(readProcessMemory(service.nextStart()));
  client.reset();
  service.nextExit();
  return microseconds;
}

double coldFloor(ActivatedService& service, ResidentSamples& memory) {
  int fd = -1;
  const double microseconds = microsecondsOf([&] {
    fd = connectTo(service.socketPath());
    const char call[kGetVersionCallSize] = {};
    char reply[kGetVersionReplySize];
    writeFully(fd, call, sizeof call);
    readFully(fd, reply, sizeof reply);
  });
  memory.add(readProcessMemory(service.nextStart()));
  ::close(fd);
  service.nextExit();
  return microseconds;
}

}  // namespace

void measureColdStart(BenchContext& context) {
  ColdSamples samples;
  samples.startTimes = samplePaired(
      context.settings.samples(60), 10, [&] { return coldHelper(context.helper, samples.helperMemory); },
      [&] { return coldFloor(context.floorServer, samples.floorMemory); });
  addLatencyRows(context.table, "cold start to first reply", samples.startTimes, 1.5);

  const double ratio =
      summarize(samples.helperMemory.residentKiB).median / summarize(samples.floorMemory.residentKiB).median;
  context.table.add({"idle resident memory after start", samples.helperMemory.describe(),
                     samples.floorMemory.describe(), ratio, "<= 1.5x", ratio <= 1.5});
}

}  // namespace bench
