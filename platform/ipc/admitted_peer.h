#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "helper/authorization_services.h"

namespace platform::ipc {

// The process the listener admitted on one connection.
class AdmittedPeer {
 public:
  virtual ~AdmittedPeer() = default;

  // Reads what has arrived on the connection's socket into buffer (after a
  // poll said it is readable): the byte count, 0 at the end of the stream,
  // or nothing when the bytes were sent by any process other than the
  // admitted one (a child that inherited the socket, say) or came with
  // descriptors, which are never installed here. Throws
  // protocol::PlatformError on a failing read.
  virtual std::optional<std::size_t> receive(int socketFd, std::span<std::byte> buffer) = 0;
  // A descriptor that becomes readable once the admitted process has ended.
  virtual int processHandle() const = 0;
  // Authorization services whose subject is this process; a check still
  // waiting when the process ends or the connection closes is withdrawn.
  virtual helper::AuthorizationServices& authority() = 0;
};

// Decides which peers may use the service.
class PeerAdmission {
 public:
  virtual ~PeerAdmission() = default;

  // The peer connected on socketFd, if its code satisfies requirement;
  // nothing otherwise. Never throws for anything the peer did.
  virtual std::unique_ptr<AdmittedPeer> admit(int socketFd, const std::string& requirement) = 0;
};

}  // namespace platform::ipc
