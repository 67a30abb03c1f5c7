#pragma once

#include <optional>
#include <string>

#include "helper/incoming_connection.h"
#include "platform/ipc/admission_queue.h"
#include "platform/ipc/admitted_peer.h"
#include "platform/ipc/connection_limits.h"
#include "platform/ipc/connection_slots.h"
#include "helper/file_descriptor.h"

namespace platform::ipc {

// The listener of the named service. Connections are taken off the socket
// as they come and wait in a queue that starts their admissions round robin
// by user; each admission gets a thread of its own: the peer is admitted
// against the connection requirement first, within the admission deadline,
// and what it sent before it could have had an answer is looked at
// (early_bytes.h); a peer refused by either is closed and the delegate never
// hears of it. An admitted peer is offered to the delegate, then served if
// the delegate accepts it. Until activate() or run() nothing is accepted; peers wait
// in the socket's backlog. The limits bound what peers may hold at once
// (connection_limits.h).
class ServiceListener {
 public:
  // listeningSocket: see openServiceSocket(). admission must outlive the
  // listener. Throws protocol::PlatformError.
  ServiceListener(helper::FileDescriptor listeningSocket, PeerAdmission& admission,
                  const ConnectionLimits& limits = {});

  // The delegate is not owned and must outlive the listener.
  void setDelegate(helper::ListenerDelegate* delegate);
  // Told of each connection from before accept() until it is refused or the
  // delegate has taken it. Optional; not owned, must outlive the listener.
  // Set before activate().
  void setConnectionArrivals(helper::ConnectionArrivals* arrivals);
  // Without a requirement every peer is refused.
  void setConnectionCodeSigningRequirement(std::string requirement);
  // Starts accepting on a thread of the listener's own. Call once.
  void activate();
  // Accepts on the calling thread for good, instead of activate(): a process
  // whose main thread has nothing else to do spares itself a thread and the
  // wait for its first run before the first peer is taken.
  [[noreturn]] void run();

 private:
  [[noreturn]] void acceptConnections();
  void acceptConnection();
  void startAdmissions();
  void handleConnection(helper::FileDescriptor socket, ConnectionSlots::Place place);
  std::unique_ptr<AdmittedPeer> admit(int socket);

  const helper::FileDescriptor listeningSocket_;
  PeerAdmission& admission_;
  ConnectionSlots slots_;
  AdmissionQueue queue_;  // the accept thread's
  helper::ListenerDelegate* delegate_ = nullptr;
  helper::ConnectionArrivals* arrivals_ = nullptr;
  std::optional<std::string> requirement_;
};

}  // namespace platform::ipc
