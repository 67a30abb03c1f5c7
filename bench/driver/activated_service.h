#pragma once

#include <sys/types.h>

#include <string>

#include "bench/support/child_process.h"

namespace bench {

// A server behind the socket activator, as systemd would run it: the socket
// exists from construction on, and each connection made while the server is
// not running starts it. Every start is followed by its exit; the caller
// reads both, in order, to stay in step with the activator.
class ActivatedService {
 public:
  ActivatedService(const std::string& activator, const std::string& socketPath, const std::string& server);

  const std::string& socketPath() const { return socketPath_; }
  // The pid of the next start.
  pid_t nextStart();
  // Waits for the next exit; throws std::runtime_error unless it was status 0.
  void nextExit();

 private:
  std::string socketPath_;
  ChildProcess activator_;
};

}  // namespace bench
