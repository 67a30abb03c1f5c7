#include "bench/driver/activated_service.h"

#include <stdexcept>

namespace bench {
namespace {

std::string expectReport(ChildProcess& activator, const std::string& prefix) {
  const std::string report = activator.readLine();
  if (report.rfind(prefix, 0) != 0) {
    throw std::runtime_error("the socket activator said \"" + report + "\" instead of \"" + prefix + "...\"");
  }
  return report.substr(prefix.size());
}

}  // namespace

ActivatedService::ActivatedService(const std::string& activator, const std::string& socketPath,
                                   const std::string& server)
    : socketPath_(socketPath), activator_({activator, socketPath, server}) {
  expectReport(activator_, "listening");
}

pid_t ActivatedService::nextStart() { return static_cast<pid_t>(std::stol(expectReport(activator_, "started "))); }

void ActivatedService::nextExit() { expectReport(activator_, "exited 0"); }

}  // namespace bench
