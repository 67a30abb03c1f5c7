#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/child_process.h"

namespace test_support {

// A server (the helper, or a benchmark's floor server) behind the socket
// activator of tests/service_host/socket_activator.cpp, as systemd would run
// it: the socket exists from construction on, and a connection made while
// the server is not running starts it (startNow: the first start comes at
// once). The activator reports every start and end with the server's pid;
// a test stays in step by reading the reports in order.
class ActivatedServer {
 public:
  ActivatedServer(const std::string& activator, const std::string& socketPath, const std::string& server,
                  bool startNow = false, ErrorOutput errorOutput = ErrorOutput::captured);

  const std::string& socketPath() const { return socketPath_; }
  // The next report: "started PID", "exited PID STATUS" or "killed PID SIGNAL".
  std::string nextReport() { return activator_.readLine("its next report (listening, started, exited or killed)"); }
  // Reads the next report, which must be "started PID"; the pid.
  pid_t expectStarted();
  // Whether no report is waiting: no start and no end since the last read.
  bool quiet() { return !activator_.hasLine(); }

 private:
  std::string socketPath_;
  ChildProcess activator_;
};

// The reports of a server's end.
std::string exitedReport(pid_t server, int status);
std::string killedReport(pid_t server, int signal);

}  // namespace test_support
