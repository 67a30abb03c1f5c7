#include "platform/ipc/service_listener.h"

#include <fcntl.h>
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

[[noreturn]] void failToAccept(int error) {
  std::fprintf(stderr, "Unable to accept connections: %s\n", std::strerror(error));
  std::abort();
}

// accept() must not block once a connection has been counted as arriving: a
// peer may have given up in between.
void makeNonBlocking(int socket) {
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
    failToAccept(errno);
  }
}

void waitForConnection(int socket) {
  pollfd listening{socket, POLLIN, 0};
  ::poll(&listening, 1, -1);
}

}  // namespace

// Counts one connection as arriving from before it is taken off the socket
// until it has been refused, or accepted by the delegate.
class ArrivalScope {
 public:
  explicit ArrivalScope(helper::ConnectionArrivals* arrivals) : arrivals_(arrivals) {
    if (arrivals_ != nullptr) {
      arrivals_->connectionArriving();
    }
  }
  ArrivalScope(ArrivalScope&& other) noexcept : arrivals_(std::exchange(other.arrivals_, nullptr)) {}
  ArrivalScope(const ArrivalScope&) = delete;
  ArrivalScope& operator=(const ArrivalScope&) = delete;
  ArrivalScope& operator=(ArrivalScope&&) = delete;
  ~ArrivalScope() { settle(); }

  void settle() {
    if (arrivals_ != nullptr) {
      std::exchange(arrivals_, nullptr)->arrivalSettled();
    }
  }

 private:
  helper::ConnectionArrivals* arrivals_;
};

ServiceListener::ServiceListener(UniqueFd listeningSocket, PeerAdmission& admission)
    : listeningSocket_(std::move(listeningSocket)), admission_(admission) {}

void ServiceListener::setDelegate(helper::ListenerDelegate* delegate) { delegate_ = delegate; }

void ServiceListener::setConnectionArrivals(helper::ConnectionArrivals* arrivals) { arrivals_ = arrivals; }

void ServiceListener::setConnectionCodeSigningRequirement(std::string requirement) {
  requirement_ = std::move(requirement);
}

void ServiceListener::activate() {
  std::thread([this] { acceptConnections(); }).detach();
}

void ServiceListener::acceptConnections() {
  makeNonBlocking(listeningSocket_.get());
  for (;;) {
    waitForConnection(listeningSocket_.get());
    ArrivalScope arrival(arrivals_);
    UniqueFd socket(::accept4(listeningSocket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    const int acceptError = errno;
    if (socket) {
      std::thread([this, accepted = std::move(socket), arrival = std::move(arrival)]() mutable {
        handleConnection(std::move(accepted), arrival);
      }).detach();
      continue;
    }
    arrival.settle();
    if (acceptError == EAGAIN || acceptError == EWOULDBLOCK) {
      continue;
    }
    if (!isTransientAcceptError(acceptError)) {
      failToAccept(acceptError);
    }
    pauseBriefly();
  }
}

void ServiceListener::handleConnection(UniqueFd socket, ArrivalScope& arrival) {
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
  arrival.settle();
  connection.run();
}

}  // namespace platform::ipc
