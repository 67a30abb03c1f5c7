/*
 * Drives one service through its activator's reports: nextStart remembers the pid it was given,
 * and nextExit builds the expected report from that pid, so each exit has to be read after its own
 * start.
 */
#include "bench/driver/activated_service.h"

#include <stdexcept>

namespace bench {

ActivatedService::ActivatedService(const std::string& activator, const std::string& socketPath,
                                   const std::string& server)
    : server_(activator, socketPath, server, /*startNow=*/false, test_support::ErrorOutput::inherited) {}

pid_t ActivatedService::nextStart() { return lastStart_ = server_.expectStarted(); }

void ActivatedService::nextExit() {
  const std::string expected = test_support::exitedReport(lastStart_, 0);
  const std::string report = server_.nextReport();
  if (report != expected) {
    throw std::runtime_error("the socket activator said \"" + report + "\" instead of \"" + expected + "\"");
  }
}

}  // namespace bench
