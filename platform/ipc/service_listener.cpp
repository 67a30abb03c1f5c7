#include "platform/ipc/service_listener.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "platform/ipc/bus_connection.h"

namespace platform::ipc {
namespace {

// Failures that pass: the peer gave up, or the system is short of resources
// for a moment.
bool isTransientAcceptError(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
      return true;
    default:
      return false;
  }
}

void pauseBriefly() { ::poll(nullptr, 0, 100); }

}  // namespace

ServiceListener::ServiceListener(UniqueFd listeningSocket, PeerAdmission& admission)
    : listeningSocket_(std::move(listeningSocket)), admission_(admission) {}

void ServiceListener::setDelegate(helper::ListenerDelegate* delegate) { delegate_ = delegate; }

void ServiceListener::setConnectionCodeSigningRequirement(std::string requirement) {
  requirement_ = std::move(requirement);
}

void ServiceListener::activate() {
  std::thread([this] { acceptConnections(); }).detach();
}

void ServiceListener::acceptConnections() {
  for (;;) {
    UniqueFd socket(::accept4(listeningSocket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (socket) {
      std::thread([this, accepted = std::move(socket)]() mutable { handleConnection(std::move(accepted)); }).detach();
    } else if (isTransientAcceptError(errno)) {
      pauseBriefly();
    } else {
      std::fprintf(stderr, "Unable to accept connections: %s\n", std::strerror(errno));
      std::abort();
    }
  }
}

void ServiceListener::handleConnection(UniqueFd socket) {
  std::unique_ptr<AdmittedPeer> peer;
  try {
    if (requirement_) {
      peer = admission_.admit(socket.get(), *requirement_);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Unable to admit a peer: %s\n", error.what());
  }
  if (!peer || delegate_ == nullptr) {
    return;
  }
  BusConnection connection(std::move(socket), std::move(peer));
  delegate_->shouldAcceptNewConnection(connection);
  connection.run();
}

}  // namespace platform::ipc
