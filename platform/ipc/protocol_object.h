#pragma once

#include <systemd/sd-bus.h>

#include <memory>

#include "helper/authorization_services.h"
#include "helper/privileged_helper_protocol.h"

namespace platform::ipc {

// Serves an exported PrivilegedHelperProtocol object on one connection's bus
// at kObjectPath, kInterfaceName, and answers the bus Hello that generic
// clients (busctl, gdbus) send first. Changing calls get the connection's own
// authority, bound to its admitted peer.
class ProtocolObject {
 public:
  ProtocolObject(std::shared_ptr<helper::PrivilegedHelperProtocol> exported, helper::AuthorizationServices& authority);

  // Adds the object to bus; it stays there for the bus's life. Throws
  // protocol::PlatformError.
  void addTo(sd_bus* bus);

  int getVersion(sd_bus_message* call);
  int getExecutableIdentity(sd_bus_message* call);
  int applyDisplayOverrides(sd_bus_message* call);
  int removeColorSyncProfiles(sd_bus_message* call);
  int resetDisplayConfiguration(sd_bus_message* call);

 private:
  using RequestOperation = void (helper::PrivilegedHelperProtocol::*)(protocol::ByteView, protocol::ByteView,
                                                                      helper::AuthorizationServices&,
                                                                      const helper::OperationReply&);
  int runRequestOperation(sd_bus_message* call, RequestOperation operation);

  const std::shared_ptr<helper::PrivilegedHelperProtocol> exported_;
  helper::AuthorizationServices& authority_;
};

}  // namespace platform::ipc
