#pragma once

#include <sys/types.h>

#include <optional>

#include <privileged-helper/client.h>

#include "bench/driver/activated_service.h"

namespace bench {

// One client connection to the socket-activated helper, from the start that
// it causes to the helper's exit when it is closed.
class HelperSession {
 public:
  // Connects (which starts the helper) and waits for the first reply.
  explicit HelperSession(ActivatedService& service);

  privileged_helper::Client& client() { return *client_; }
  pid_t helperPid() const { return helperPid_; }
  // Closes the connection and waits for the helper's idle exit.
  void end();

 private:
  ActivatedService& service_;
  std::optional<privileged_helper::Client> client_;
  pid_t helperPid_;
};

}  // namespace bench
