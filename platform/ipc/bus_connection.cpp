#include "platform/ipc/bus_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <limits>
#include <utility>

#include "protocol/platform_error.h"
#include "platform/ipc/close_on_exec_copy.h"
#include "platform/ipc/inbound_stream.h"
#include "platform/ipc/protocol_object.h"
#include "platform/ipc/sender_checked_relay.h"
#include "platform/ipc/transport_diagnostic.h"

namespace platform::ipc {
namespace {

using protocol::PlatformError;

// No flush on close: a peer that stopped reading must not hold the
// connection's thread, and so the connection count, for ever.
struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_close_unref(bus); }
};
using BusPointer = std::unique_ptr<sd_bus, BusUnref>;

void check(int result, const char* what) {
  if (result < 0) {
    throw PlatformError::fromErrno(what, -result);
  }
}

// A server bus that reads the relay's output and writes straight to the peer.
// Authentication is a formality here: the listener admitted the peer by its
// code signature before this bus existed, and the bus cannot see the peer's
// user through the relay, so it accepts whatever identity the peer names.
BusPointer startServerBus(helper::FileDescriptor input, int peerSocket) {
  helper::FileDescriptor output = closeOnExecCopy(peerSocket);
  sd_bus* raw = nullptr;
  check(sd_bus_new(&raw), "Unable to create a bus");
  BusPointer bus(raw);
  sd_id128_t serverId;
  check(sd_id128_randomize(&serverId), "Unable to make a server id");
  check(sd_bus_set_fd(bus.get(), input.get(), output.get()), "Unable to attach the bus");
  input.release();
  output.release();
  check(sd_bus_set_server(bus.get(), 1, serverId), "Unable to make the bus a server");
  check(sd_bus_set_anonymous(bus.get(), 1), "Unable to accept the peer's authentication");
  check(sd_bus_negotiate_fds(bus.get(), 0), "Unable to refuse descriptor passing");
  return bus;
}

// What SO_SNDBUF reports: twice the size that was set, as the kernel keeps it.
int sendBufferSize(int socket) {
  int size = 0;
  socklen_t length = sizeof size;
  if (::getsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, &length) != 0) {
    throw PlatformError::fromErrno("Unable to read the send buffer's size", errno);
  }
  return size;
}

void setSendBufferSize(int socket, int reportedSize) {
  const int size = reportedSize / 2;
  if (::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) {
    throw PlatformError::fromErrno("Unable to set the send buffer's size", errno);
  }
}

// Milliseconds until the bus's next deadline, or -1 for none.
int pollTimeout(sd_bus* bus) {
  std::uint64_t deadline = 0;
  if (sd_bus_get_timeout(bus, &deadline) <= 0 || deadline == std::numeric_limits<std::uint64_t>::max()) {
    return -1;
  }
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t nowMicroseconds =
      static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
  if (deadline <= nowMicroseconds) {
    return 0;
  }
  const std::uint64_t milliseconds = (deadline - nowMicroseconds + 999u) / 1000u;
  return static_cast<int>(std::min<std::uint64_t>(milliseconds, std::numeric_limits<int>::max()));
}

// Replies queued for a peer that does not read them, beyond which the
// connection stops taking its calls: the bus would otherwise read and answer
// calls for as long as the peer sends them, and keep every answer.
constexpr std::uint64_t kQueuedRepliesBound = 16;

bool repliesBacklogged(sd_bus* bus) {
  std::uint64_t queued = 0;
  return sd_bus_get_n_queued_write(bus, &queued) >= 0 && queued >= kQueuedRepliesBound;
}

// Lets the bus handle what it has, until it has nothing more to do or its
// unsent replies reach the bound; false once the bus is done. Each round
// writes what the peer takes before it reads one more call.
bool processBus(sd_bus* bus) {
  int result = 0;
  do {
    result = sd_bus_process(bus, nullptr);
  } while (result > 0 && !repliesBacklogged(bus));
  return result >= 0 && sd_bus_is_open(bus) > 0;
}

}  // namespace

BusConnection::BusConnection(helper::FileDescriptor socket, std::unique_ptr<AdmittedPeer> peer,
                             std::uint64_t earlyBytes)
    : socket_(std::move(socket)), earlyBytes_(earlyBytes), peer_(std::move(peer)) {}

void BusConnection::setInvalidationHandler(InvalidationHandler handler) { invalidationHandler_ = std::move(handler); }

void BusConnection::setExportedObject(std::shared_ptr<helper::PrivilegedHelperProtocol> exportedObject) {
  exportedObject_ = std::move(exportedObject);
}

void BusConnection::activate() { activated_ = true; }

void BusConnection::run() {
  if (activated_ && exportedObject_) {
    try {
      serve();
    } catch (const std::exception& error) {
      reportTransportFailure("Connection ended", error);
    }
  }
  invalidate();
}

void BusConnection::invalidate() {
  socket_.close();
  if (const InvalidationHandler handler = std::exchange(invalidationHandler_, nullptr)) {
    handler();
  }
}

void BusConnection::serve() {
  SenderCheckedRelay relay(socket_.get(), *peer_, InboundStream(earlyBytes_));
  ProtocolObject object(exportedObject_, peer_->authority());
  BusPointer bus = startServerBus(relay.takeBusInput(), socket_.get());
  object.addTo(bus.get());
  // sd-bus raises the send buffer of its output, the peer's socket, to 8 MiB
  // (forcing it when root): the kernel would hold that much of replies that a
  // peer does not read. The socket keeps the system's default instead.
  const int sendBuffer = sendBufferSize(socket_.get());
  check(sd_bus_start(bus.get()), "Unable to start the bus");
  setSendBufferSize(socket_.get(), sendBuffer);

  while (processBus(bus.get())) {
    const int busEvents = sd_bus_get_events(bus.get());
    const bool busWantsToWrite = busEvents > 0 && (busEvents & POLLOUT) != 0;
    // While the peer leaves its replies unread, nothing more is read from
    // it: the loop waits until it can write them.
    const bool takesInput = !repliesBacklogged(bus.get());
    const short peerEvents = static_cast<short>((takesInput && relay.wantsPeerInput() ? POLLIN : 0) |
                                                (busWantsToWrite ? POLLOUT : 0));
    pollfd watched[] = {
        {peerEvents != 0 ? socket_.get() : -1, peerEvents, 0},
        {takesInput && relay.hasPending() ? relay.relayFd() : -1, POLLOUT, 0},
        {peer_->processHandle(), POLLIN, 0},
    };
    if (::poll(watched, std::size(watched), pollTimeout(bus.get())) < 0 && errno != EINTR) {
      throw PlatformError::fromErrno("Unable to wait for the peer", errno);
    }
    if (watched[2].revents != 0) {
      return;  // the admitted process is gone; nobody else may speak for it
    }
    const bool peerReadable = (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if (takesInput && (peerReadable || watched[1].revents != 0)) {
      if (relay.pump(peerReadable) == SenderCheckedRelay::State::refused) {
        return;
      }
    }
  }
}

}  // namespace platform::ipc
