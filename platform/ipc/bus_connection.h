#pragma once

#include <cstdint>
#include <memory>

#include "helper/incoming_connection.h"
#include "platform/ipc/admitted_peer.h"
#include "helper/file_descriptor.h"

namespace platform::ipc {

// One admitted connection: a peer-to-peer bus server on the accepted socket,
// fed only with what the admitted process sent, and only what InboundStream
// lets through.
class BusConnection final : public helper::IncomingConnection {
 public:
  // earlyBytes: how many bytes were queued on the socket when admission
  // ended (early_bytes.h); they may not hold a message.
  BusConnection(helper::FileDescriptor socket, std::unique_ptr<AdmittedPeer> peer, std::uint64_t earlyBytes);

  void setInvalidationHandler(InvalidationHandler handler) override;
  void setExportedObject(std::shared_ptr<helper::PrivilegedHelperProtocol> exportedObject) override;
  void activate() override;

  // Serves calls, if the connection was activated with an exported object,
  // until the peer closes, breaks the protocol, sends through another process
  // or ends; then closes the socket and runs the invalidation handler once.
  // Runs on the connection's own thread.
  void run();
  // Closes the connection without serving it (the delegate declined it) and
  // runs the invalidation handler, if one was set, once.
  void invalidate();

 private:
  void serve();

  helper::FileDescriptor socket_;
  const std::uint64_t earlyBytes_;
  const std::unique_ptr<AdmittedPeer> peer_;
  InvalidationHandler invalidationHandler_;
  std::shared_ptr<helper::PrivilegedHelperProtocol> exportedObject_;
  bool activated_ = false;
};

}  // namespace platform::ipc
