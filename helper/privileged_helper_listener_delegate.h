#pragma once

#include <memory>

#include "helper/incoming_connection.h"
#include "helper/privileged_helper_lifetime.h"
#include "helper/privileged_helper_protocol.h"

namespace helper {

// Accepts every connection the listener admits: counts it, arranges for it to
// be uncounted when it ends, and exports the one service on it. Create it with
// std::make_shared: connections reach it only through weak references, so a
// connection never keeps it alive.
class PrivilegedHelperListenerDelegate final : public ListenerDelegate,
                                               public std::enable_shared_from_this<PrivilegedHelperListenerDelegate> {
 public:
  PrivilegedHelperListenerDelegate(std::shared_ptr<PrivilegedHelperLifetime> lifetime,
                                   std::shared_ptr<PrivilegedHelperProtocol> service);

  bool shouldAcceptNewConnection(IncomingConnection& connection) override;

 private:
  struct ConnectionHandlerState;
  static void connectionClosed(const ConnectionHandlerState& state);

  const std::shared_ptr<PrivilegedHelperLifetime> lifetime_;
  const std::shared_ptr<PrivilegedHelperProtocol> service_;
};

}  // namespace helper
