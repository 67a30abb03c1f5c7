#pragma once

#include <sys/types.h>

#include <optional>

#include "bench/driver/activated_service.h"
#include "client/privileged_helper_client.h"

namespace bench {

// One client connection to the socket-activated helper, from the start that
// it causes to the helper's exit when it is closed.
class HelperSession {
 public:
  // Connects (which starts the helper) and waits for the first reply.
  explicit HelperSession(ActivatedService& service);

  client::PrivilegedHelperClient& client() { return *client_; }
  pid_t helperPid() const { return helperPid_; }
  // Closes the connection and waits for the helper's idle exit.
  void end();

 private:
  ActivatedService& service_;
  std::optional<client::PrivilegedHelperClient> client_;
  pid_t helperPid_;
};

}  // namespace bench
