#pragma once

#include <string>

#include "protocol/bus_names.h"

namespace bench {

// Where the driver finds what it measures; given on its command line by
// bench/run, which prepares the signed copies inside the sandbox.
struct BenchSettings {
  std::string helper;           // the signed helper, as the package installs it
  std::string activator;        // the socket activator that starts it
  std::string admittingFloor;   // the same-work floor of a start and of calls, signed as the helper
  std::string applyingFloor;    // the same-work floor of a cold apply, signed as the helper
  std::string bareFloorServer;  // the minimal socket-activated server
  std::string floorWriter;      // the system-call floor of override files
  std::string helperIdentifier;
  std::string workDirectory;   // scratch space on the sandbox's /run
  bool quick = false;          // fewer samples, for trying the driver out
  std::string only;            // one measurement by name, for profiling it; empty: all

  std::string helperSocket() const { return protocol::serviceSocketPath(helperIdentifier); }
  std::string admittingFloorSocket() const { return workDirectory + "/floor-admitting-service.sock"; }
  std::string applyingFloorSocket() const { return workDirectory + "/floor-applying-service.sock"; }
  std::string bareFloorSocket() const { return workDirectory + "/floor-server.sock"; }
  std::string authorizationRightName() const { return helperIdentifier + ".modify-system-display-configuration"; }
  // Samples for a figure: the full count, or a tenth of it (at least 3) when quick.
  int samples(int full) const { return quick ? (full / 10 > 3 ? full / 10 : 3) : full; }
};

// Reads --helper=PATH --activator=PATH --admitting-floor=PATH
// --applying-floor=PATH --bare-floor-server=PATH --floor-writer=PATH
// --identifier=ID --work=DIR [--quick] [--only=MEASUREMENT]; throws
// std::invalid_argument.
BenchSettings parseBenchSettings(int argc, char** argv);

}  // namespace bench
