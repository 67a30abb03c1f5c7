// systemd-peer-bench: under a booted systemd, the helper's cold first reply
// through its socket unit beside that of systemd-timedated, an on-demand
// privileged service of systemd's own, through D-Bus activation. Each sample
// starts from a stopped service and ends at the first reply to a client that
// had no connection yet: connecting (for timedated, to the system bus) is
// part of it, as it is of what an application waits for. Samples alternate,
// one of each per round. Beside each wall-clock sample it takes the CPU time
// of the started process up to that reply (its threads' run time while the
// client is still connected): systemd sets up the unit's sandbox in that
// process between fork and exec, so it holds the sandbox's cost, and
// unlike the wall clock it moves little with the machine's load. Prints the
// report rows.
//
//   systemd-peer-bench --identifier=ID [--samples=N]
//
// Run it as root (it stops units), signed as the helper's client.
#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <privileged-helper/client.h>

#include "bench/support/paired_samples.h"
#include "bench/support/report_table.h"
#include "bench/support/sample_statistics.h"
#include "tests/support/child_process.h"

namespace {

constexpr int kDefaultSamples = 30;
constexpr double kGoal = 0.5;
constexpr const char* kPeerUnit = "systemd-timedated.service";

struct Settings {
  std::string identifier;
  int samples = kDefaultSamples;
};

Settings parseSettings(int argc, char** argv) {
  Settings settings;
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (argument.rfind("--identifier=", 0) == 0) {
      settings.identifier = argument.substr(std::strlen("--identifier="));
    } else if (argument.rfind("--samples=", 0) == 0) {
      settings.samples = std::atoi(argv[index] + std::strlen("--samples="));
    } else {
      throw std::invalid_argument("unknown argument " + std::string(argument));
    }
  }
  if (settings.identifier.empty() || settings.samples <= 0) {
    throw std::invalid_argument("usage: systemd-peer-bench --identifier=ID [--samples=N]");
  }
  return settings;
}

void systemctl(const std::string& command, const std::string& unit) {
  test_support::outputOf({"/usr/bin/systemctl", "--quiet", command, unit});
}

// The run time of the service's main process so far, all its live threads
// (schedstat: nanoseconds on a CPU, counted from fork, across exec).
double cpuMicrosecondsOfMainProcess(const std::string& unit) {
  std::string pid = test_support::outputOf({"/usr/bin/systemctl", "show", "--property=MainPID", "--value", unit});
  while (!pid.empty() && pid.back() == '\n') pid.pop_back();
  if (pid.empty() || pid == "0") throw std::runtime_error(unit + " has no main process after its reply");
  double nanoseconds = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + pid + "/task")) {
    std::ifstream schedstat(task.path() / "schedstat");
    double onCpu = 0;
    if (schedstat >> onCpu) nanoseconds += onCpu;
  }
  return nanoseconds / 1000;
}

// The cold first replies of one service: wall clock and CPU, sample by sample.
struct ColdStarts {
  std::vector<double> wall;
  std::vector<double> cpu;
};

// One cold first reply of the service of `unit`, which is stopped first;
// `firstReply` returns what must stay open (a connection) until the CPU time
// is read. The unit's count of recent starts is cleared after it has
// started: under systemd's default limit (timedated's unit keeps it) a sixth
// start within ten seconds is refused, and the samples start each service
// more often.
template <typename FirstReply>
double coldFirstReply(const std::string& unit, ColdStarts& starts, FirstReply&& firstReply) {
  systemctl("stop", unit);
  std::optional<decltype(firstReply())> held;
  const double microseconds = bench::microsecondsOf([&] { held.emplace(firstReply()); });
  starts.wall.push_back(microseconds);
  starts.cpu.push_back(cpuMicrosecondsOfMainProcess(unit));
  held.reset();
  systemctl("reset-failed", unit);
  return microseconds;
}

double helperFirstReply(const std::string& identifier, ColdStarts& starts) {
  return coldFirstReply(identifier + ".service", starts, [&] {
    privileged_helper::Client client = privileged_helper::Client::connectToSocket("/run/" + identifier + ".sock");
    client.getVersion();
    return client;
  });
}

// timedated stays until its own idle exit, so nothing needs holding.
bool readTimezone() {
  sd_bus* bus = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  char* timezone = nullptr;
  int result = sd_bus_open_system(&bus);
  if (result >= 0) {
    result = sd_bus_get_property_string(bus, "org.freedesktop.timedate1", "/org/freedesktop/timedate1",
                                        "org.freedesktop.timedate1", "Timezone", &error, &timezone);
  }
  const std::string failure = error.message != nullptr ? error.message : std::strerror(-result);
  std::free(timezone);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  if (result < 0) throw std::runtime_error("systemd-timedated did not answer: " + failure);
  return true;
}

double timedatedFirstReply(ColdStarts& starts) { return coldFirstReply(kPeerUnit, starts, readTimezone); }

}  // namespace

int main(int argc, char** argv) {
  try {
    const Settings settings = parseSettings(argc, argv);
    ColdStarts helper;
    ColdStarts timedated;
    bench::samplePaired(
        settings.samples, settings.samples, [&] { return helperFirstReply(settings.identifier, helper); },
        [&] { return timedatedFirstReply(timedated); });
    bench::ReportTable table;
    bench::addLatencyRows(table, "cold first reply under systemd (floor: systemd-timedated)",
                          {helper.wall, timedated.wall}, kGoal);
    bench::addLatencyRows(table, "CPU of the started process to that reply", {helper.cpu, timedated.cpu},
                          std::nullopt);
    table.print(std::cout);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "systemd-peer-bench: " << error.what() << '\n';
    return 1;
  }
}
