#pragma once

#include <functional>
#include <memory>

#include "helper/privileged_helper_protocol.h"

namespace helper {

// A connection the listener has admitted and offers to its delegate. The
// delegate configures it (what runs when it ends, which object it exports)
// and then activates it; the transport serves no call before activation. The
// exported interface is always PrivilegedHelperProtocol, so it is not set.
class IncomingConnection {
 public:
  using InvalidationHandler = std::function<void()>;

  virtual ~IncomingConnection() = default;

  // Runs exactly once when the connection ends, whatever ends it.
  virtual void setInvalidationHandler(InvalidationHandler handler) = 0;
  virtual void setExportedObject(std::shared_ptr<PrivilegedHelperProtocol> exportedObject) = 0;
  virtual void activate() = 0;
};

// Told of each connection from just before the listener takes it off the
// socket until its delegate has decided about it, so that an idle exit cannot
// fall while a peer is still being admitted (it would drop the peer unanswered).
class ConnectionArrivals {
 public:
  virtual ~ConnectionArrivals() = default;
  virtual void connectionArriving() = 0;
  virtual void arrivalSettled() = 0;
};

// Decides about each admitted connection; the listener does not own it.
class ListenerDelegate {
 public:
  virtual ~ListenerDelegate() = default;
  virtual bool shouldAcceptNewConnection(IncomingConnection& connection) = 0;
};

}  // namespace helper
