/*
 * Starts the activator as a child process and turns its output lines into checked reports. The
 * constructor consumes the first line, "listening", so nextReport() and expectStarted() see only
 * what comes after it. exitedReport() and killedReport() build the exact text that such a line can
 * be compared with.
 */
#include "tests/support/activated_server.h"

#include <stdexcept>

namespace test_support {
namespace {

std::vector<std::string> activatorArguments(const std::string& activator, const std::string& socketPath,
                                            const std::string& server, bool startNow) {
  std::vector<std::string> arguments = {activator};
  if (startNow) arguments.push_back("--now");
  arguments.insert(arguments.end(), {socketPath, server});
  return arguments;
}

}  // namespace

ActivatedServer::ActivatedServer(const std::string& activator, const std::string& socketPath,
                                 const std::string& server, bool startNow, ErrorOutput errorOutput)
    : socketPath_(socketPath), activator_(activatorArguments(activator, socketPath, server, startNow), errorOutput) {
  const std::string report = nextReport();
  if (report != "listening") throw std::runtime_error("the socket activator did not start: \"" + report + "\"");
}

pid_t ActivatedServer::expectStarted() {
  const std::string report = nextReport();
  // Searching backwards from position 0 can match only at the very start. The empty report that
  // comes once the activator's output has ended fails here too.
  if (report.rfind("started ", 0) != 0) {
    throw std::runtime_error("the socket activator said \"" + report + "\" instead of \"started PID\"");
  }
  // Skips the 8 characters of "started ": "started 4711" gives 4711.
  return static_cast<pid_t>(std::stol(report.substr(8)));
}

std::string exitedReport(pid_t server, int status) {
  return "exited " + std::to_string(server) + " " + std::to_string(status);
}

std::string killedReport(pid_t server, int signal) {
  return "killed " + std::to_string(server) + " " + std::to_string(signal);
}

}  // namespace test_support
