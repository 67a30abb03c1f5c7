/*
 * Turns the command line into settings through a table from option name to the field it fills; the
 * same table drives both the parsing and the check that nothing is missing.
 */
#include "bench/driver/bench_settings.h"

#include <map>
#include <stdexcept>
#include <string_view>

namespace bench {

BenchSettings parseBenchSettings(int argc, char** argv) {
  BenchSettings settings;
  const std::map<std::string_view, std::string*> options = {
      {"--helper", &settings.helper},
      {"--activator", &settings.activator},
      {"--admitting-floor", &settings.admittingFloor},
      {"--applying-floor", &settings.applyingFloor},
      {"--bare-floor-server", &settings.bareFloorServer},
      {"--floor-writer", &settings.floorWriter},
      {"--identifier", &settings.helperIdentifier},
      {"--work", &settings.workDirectory},
      {"--only", &settings.only}};
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument = argv[index];
    if (argument == "--quick") {
      settings.quick = true;
      continue;
    }
    const std::size_t equals = argument.find('=');
    // Without an equals sign, substr(0, npos) is the whole argument, so a bare --helper is found
    // in the table and only the npos test rejects it.
    const auto option = options.find(argument.substr(0, equals));
    if (equals == std::string_view::npos || option == options.end()) {
      throw std::invalid_argument("unknown argument " + std::string(argument));
    }
    *option->second = argument.substr(equals + 1);
  }
  for (const auto& [name, value] : options) {
    // An empty value such as --work= counts as missing; --only is exempt.
    if (value->empty() && value != &settings.only) throw std::invalid_argument("missing " + std::string(name));
  }
  return settings;
}

}  // namespace bench
