// systemd-peer-bench: under a booted systemd, the helper's cold first reply
// through its socket unit beside that of systemd-timedated, an on-demand
// privileged service of systemd's own, through D-Bus activation. Each sample
// starts from a stopped service and ends at the first reply to a client that
// had no connection yet: connecting (for timedated, to the system bus) is
// part of it, as it is of what an application waits for. Samples alternate,
// one of each per round. Prints the report rows.
//
//   systemd-peer-bench --identifier=ID [--samples=N]
//
// Run it as root (it stops units), signed as the helper's client.
#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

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

// One cold first reply of the service of `unit`, which is stopped first.
// Its count of recent starts is cleared after it has started: under
// systemd's default limit (timedated's unit keeps it) a sixth start within
// ten seconds is refused, and the samples start each service more often.
template <typename FirstReply>
double coldFirstReply(const std::string& unit, FirstReply&& firstReply) {
  systemctl("stop", unit);
  const double microseconds = bench::microsecondsOf(firstReply);
  systemctl("reset-failed", unit);
  return microseconds;
}

double helperFirstReply(const std::string& identifier) {
  return coldFirstReply(identifier + ".service", [&] {
    privileged_helper::Client::connectToSocket("/run/" + identifier + ".sock").getVersion();
  });
}

void readTimezone() {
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
}

double timedatedFirstReply() { return coldFirstReply(kPeerUnit, readTimezone); }

}  // namespace

int main(int argc, char** argv) {
  try {
    const Settings settings = parseSettings(argc, argv);
    const bench::PairedSamples samples =
        bench::samplePaired(settings.samples, settings.samples, [&] { return helperFirstReply(settings.identifier); },
                            timedatedFirstReply);
    bench::ReportTable table;
    bench::addLatencyRows(table, "cold first reply under systemd (floor: systemd-timedated)", samples, kGoal);
    table.print(std::cout);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "systemd-peer-bench: " << error.what() << '\n';
    return 1;
  }
}
