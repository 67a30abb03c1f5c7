#include "platform/ipc/service_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>
#include <utility>

#include "helper/fatal_error.h"
#include "platform/ipc/bus_connection.h"
#include "platform/ipc/descriptor_budget.h"
#include "platform/ipc/early_bytes.h"
#include "platform/ipc/transport_diagnostic.h"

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
  helper::fatalError(helper::kFatalUnableToAcceptConnections,
                     std::string("Unable to accept connections: ") + std::strerror(error));
}

// accept() must not block once a connection has been counted as arriving: a
// peer may have given up in between.
void makeNonBlocking(int socket) {
  const int flags = ::fcntl(socket, F_GETFL);
  if (flags < 0 || ::fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) {
    failToAccept(errno);
  }
}

// The user the kernel recorded for the peer when it connected.
std::optional<uid_t> peerUser(int socket) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    return std::nullopt;
  }
  return credentials.uid;
}

}  // namespace

ServiceListener::ServiceListener(helper::FileDescriptor listeningSocket, PeerAdmission& admission,
                                 const ConnectionLimits& limits)
    : listeningSocket_(std::move(listeningSocket)),
      admission_(admission),
      slots_(limits, std::min(limits.connections, connectionsWithinDescriptorLimit())) {}

void ServiceListener::setDelegate(helper::ListenerDelegate* delegate) { delegate_ = delegate; }

void ServiceListener::setConnectionArrivals(helper::ConnectionArrivals* arrivals) { arrivals_ = arrivals; }

void ServiceListener::setConnectionCodeSigningRequirement(std::string requirement) {
  requirement_ = std::move(requirement);
}

void ServiceListener::activate() {
  std::thread([this] { acceptConnections(); }).detach();
}

void ServiceListener::run() { acceptConnections(); }

// One thread accepts, starts admissions and keeps the deadlines: it wakes
// for a peer on the socket, for an admission that ended, and at the next
// deadline. Peers do not wait in the socket's backlog, where the kernel
// would refuse everyone's connections once a flood filled it.
void ServiceListener::acceptConnections() {
  makeNonBlocking(listeningSocket_.get());
  for (;;) {
    pollfd watched[] = {
        {listeningSocket_.get(), POLLIN, 0},
        {slots_.roomNotice(), POLLIN, 0},
    };
    if (::poll(watched, std::size(watched), slots_.millisecondsToNextDeadline()) < 0 && errno != EINTR) {
      pauseBriefly();
    }
    slots_.clearRoomNotice();
    if (slots_.expireOverdueAdmissions()) {
      queue_.dropExpired();
    }
    if (watched[0].revents != 0) {
      acceptConnection();
    }
    startAdmissions();
  }
}

// A connection beyond a limit is closed at once, before any work is done for
// it, and never offered to the delegate; others join the queue.
void ServiceListener::acceptConnection() {
  ArrivalScope arrival(arrivals_);
  helper::FileDescriptor socket(::accept4(listeningSocket_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!socket.isOpen()) {
    const int acceptError = errno;
    arrival.settle();
    if (acceptError == EAGAIN || acceptError == EWOULDBLOCK) {
      return;
    }
    if (!isTransientAcceptError(acceptError)) {
      failToAccept(acceptError);
    }
    pauseBriefly();
    return;
  }
  const std::optional<uid_t> user = peerUser(socket.get());
  if (!user) {
    return;
  }
  std::optional<ConnectionSlots::Place> place = slots_.take(*user, socket.get(), arrival);
  if (place) {
    queue_.push(*user, {std::move(socket), std::move(*place)});
  }
}

// Starts the admissions that may run, each on a thread of its own. A
// connection whose thread cannot be started is closed; the helper goes on.
void ServiceListener::startAdmissions() {
  const auto mayStart = [this](uid_t user) { return slots_.mayStartAdmission(user); };
  while (std::optional<AdmissionQueue::Waiting> next = queue_.next(mayStart)) {
    next->place.startAdmission();
    try {
      std::thread([this, accepted = std::move(next->socket), taken = std::move(next->place)]() mutable {
        handleConnection(std::move(accepted), std::move(taken));
      }).detach();
    } catch (const std::exception& error) {
      reportTransportFailure("Unable to serve a connection", error);
    }
  }
}

void ServiceListener::handleConnection(helper::FileDescriptor socket, ConnectionSlots::Place place) {
  std::unique_ptr<AdmittedPeer> peer = admit(socket.get());
  if (!place.endAdmission() || !peer || delegate_ == nullptr) {
    return;
  }
  const std::uint64_t earlyBytes = queuedBytes(socket.get());
  if (!mayComeBeforeTheAnswer(socket.get(), earlyBytes)) {
    return;
  }
  BusConnection connection(std::move(socket), std::move(peer), earlyBytes);
  const bool accepted = delegate_->shouldAcceptNewConnection(connection);
  place.settleArrival();
  if (accepted) {
    connection.run();
  } else {
    connection.invalidate();
  }
}

std::unique_ptr<AdmittedPeer> ServiceListener::admit(int socket) {
  if (!requirement_) {
    return nullptr;
  }
  try {
    return admission_.admit(socket, *requirement_);
  } catch (const std::exception& error) {
    reportTransportFailure("Unable to admit a peer", error);
    return nullptr;
  }
}

}  // namespace platform::ipc
