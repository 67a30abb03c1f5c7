#pragma once

#include <sys/types.h>

#include <string>

#include "tests/support/activated_server.h"

namespace bench {

// A server behind the socket activator, as systemd would run it. Every start
// is followed by its exit; the caller reads both, in order, to stay in step
// with the activator.
class ActivatedService {
 public:
  ActivatedService(const std::string& activator, const std::string& socketPath, const std::string& server);

  const std::string& socketPath() const { return server_.socketPath(); }
  // The pid of the next start.
  pid_t nextStart();
  // Waits for the exit of the last start; throws std::runtime_error unless
  // it was status 0.
  void nextExit();

 private:
  test_support::ActivatedServer server_;
  pid_t lastStart_ = -1;
};

}  // namespace bench
