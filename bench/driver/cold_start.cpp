// Cold start: from connecting to the socket of a service that is not running
// until the answer to the first message, the helper against the minimal
// server started the same way; and the resident memory of each right after.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "bench/driver/bench_context.h"
#include "bench/driver/paired_samples.h"
#include "bench/driver/raw_socket_exchange.h"
#include "bench/floors/protocol_message_sizes.h"
#include "bench/support/process_memory.h"
#include "client/privileged_helper_client.h"

namespace bench {
namespace {

int connectTo(const std::string& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("connect " + socketPath + ": " + std::strerror(errno));
  }
  return fd;
}

struct ColdSamples {
  PairedSamples startTimes;
  std::vector<double> helperResidentKiB;
  std::vector<double> floorResidentKiB;
};

double coldHelper(ActivatedService& service, std::vector<double>& residentKiB) {
  std::optional<client::PrivilegedHelperClient> client;
  const double microseconds = microsecondsOf([&] {
    client.emplace(client::PrivilegedHelperClient::connectToSocket(service.socketPath()));
    client->getVersion();
  });
  residentKiB.push_back(static_cast<double>(readProcessMemory(service.nextStart()).residentKiB));
  client.reset();
  service.nextExit();
  return microseconds;
}

double coldFloor(ActivatedService& service, std::vector<double>& residentKiB) {
  int fd = -1;
  const double microseconds = microsecondsOf([&] {
    fd = connectTo(service.socketPath());
    const char call[kGetVersionCallSize] = {};
    char reply[kGetVersionReplySize];
    writeFully(fd, call, sizeof call);
    readFully(fd, reply, sizeof reply);
  });
  residentKiB.push_back(static_cast<double>(readProcessMemory(service.nextStart()).residentKiB));
  ::close(fd);
  service.nextExit();
  return microseconds;
}

}  // namespace

void measureColdStart(BenchContext& context) {
  ColdSamples samples;
  samples.startTimes = samplePaired(
      context.settings.samples(60), 10, [&] { return coldHelper(context.helper, samples.helperResidentKiB); },
      [&] { return coldFloor(context.floorServer, samples.floorResidentKiB); });
  addLatencyRows(context.table, "cold start to first reply", samples.startTimes, 1.5);

  const double helperKiB = summarize(samples.helperResidentKiB).median;
  const double floorKiB = summarize(samples.floorResidentKiB).median;
  const double ratio = helperKiB / floorKiB;
  context.table.add({"idle resident memory after start", formatKibibytes(static_cast<long>(helperKiB)),
                     formatKibibytes(static_cast<long>(floorKiB)), ratio, "<= 1.5x", ratio <= 1.5});
}

}  // namespace bench
