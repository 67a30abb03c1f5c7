/*
 * Implements the client side of the helper's D-Bus interface over a direct socket connection.
 * Connecting retries while the backlog is full, waits until the helper has accepted the process
 * and only then yields a Client. Each method builds a message, sends it through the Connection and
 * decodes the reply, while failures become ClientError with a reason that tells refusal,
 * disconnection and cancellation apart. The Connection owns the bus and shares its cancellation
 * state with the cancellers handed out.
 */
#include <privileged-helper/client.h>
#include <privileged-helper/process_hardening.h>

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <utility>

#include "client/library/backlog_retry.h"
#include "client/library/call_cancellation.h"
#include "client/library/message_bound.h"
#include "client/library/request_encoding.h"
#include "protocol/bus_names.h"
#include "protocol/interface_methods.h"

namespace privileged_helper {
namespace {

using Reason = ClientError::Reason;

// A changing call may queue behind other clients' operations, each of which
// may wait minutes for an administrator; the helper bounds those waits.
constexpr std::uint64_t kChangingCallTimeoutMicroseconds = 60ull * 60 * 1000 * 1000;

// Releases the message's reference on every way out, including when a check throws.
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePointer = std::unique_ptr<sd_bus_message, MessageUnref>;

[[noreturn]] void fail(Reason reason, const std::string& what, int negativeErrno) {
  // Callers pass sd-bus's negative result; the exception carries the positive errno.
  throw ClientError(reason, -negativeErrno, what + ": " + std::strerror(-negativeErrno));
}

void check(int result, const std::string& what) {
  if (result < 0) fail(Reason::failed, what, result);
}

// How sd-bus reports a connection that the other side closed.
bool isDisconnection(int negativeErrno) {
  switch (-negativeErrno) {
    case ECONNRESET:
    case ENOTCONN:
    case EPIPE:
    case ECONNABORTED:
    case ESHUTDOWN:
      return true;
    default:
      return false;
  }
}

// A bus address quotes every byte outside a small safe set as %hh.
std::string busAddressOfSocket(const std::string& socketPath) {
  // Commas and semicolons separate parts of a bus address, so they must not appear bare in the
  // path. "/run/a b.sock" becomes "unix:path=/run/a%20b.sock".
  std::string address = "unix:path=";
  for (const char character : socketPath) {
    const auto byte = static_cast<unsigned char>(character);
    if (std::isalnum(byte) || std::strchr("-_/.\\", character) != nullptr) {
      address += character;
    } else {
      // Room for the percent sign, two hex digits and the terminating null.
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02x", byte);
      address += escaped;
    }
  }
  return address;
}

// The helper answers the authentication only once it has admitted the
// process, so a connection that closes before then was refused.
void waitUntilAccepted(sd_bus* bus, const std::string& socketPath) {
  const std::string what = "The helper at " + socketPath + " did not accept the connection";
  for (;;) {
    if (sd_bus_is_ready(bus) > 0) return;
    // Must follow the ready check: a bus that is neither ready nor open was closed during
    // authentication.
    if (sd_bus_is_open(bus) <= 0) fail(Reason::refused, what, -ECONNRESET);
    int result = sd_bus_process(bus, nullptr);
    // Waits only when processing had nothing to do; a positive result means progress, so the state
    // is looked at again first. The wait has no time limit of its own.
    if (result == 0) result = sd_bus_wait(bus, UINT64_MAX);
    if (result < 0) fail(isDisconnection(result) ? Reason::refused : Reason::failed, what, result);
  }
}

MessagePointer newCall(sd_bus* bus, const char* method) {
  sd_bus_message* message = nullptr;
  // The destination is null because the peer is the helper itself, with no bus daemon between them
  // to route by name.
  check(sd_bus_message_new_method_call(bus, &message, nullptr, protocol::kObjectPath, protocol::kInterfaceName, method),
        std::string("Unable to make the call ") + method);
  return MessagePointer(message);
}

using ByteView = std::span<const std::uint8_t>;

// The view only borrows the text, which must live until the bytes have been added to a message.
ByteView bytesOf(const std::string& text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

void appendBytes(sd_bus_message* message, ByteView bytes) {
  // sd-bus copies the bytes into the message, so the caller's buffer is free again after this.
  check(sd_bus_message_append_array(message, 'y', bytes.data(), bytes.size()), "Unable to add an argument");
}

MessagePointer call(sd_bus* bus, sd_bus_message* message, std::uint64_t timeoutMicroseconds) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // A timeout of 0 selects sd-bus's default for method calls.
  const int result = sd_bus_call(bus, message, timeoutMicroseconds, &error, &reply);
  if (result < 0) {
    // Copied before the error is freed, since its message belongs to it. A failure without a
    // message falls back to the errno's text.
    const std::string description = error.message != nullptr ? error.message : std::strerror(-result);
    sd_bus_error_free(&error);
    throw ClientError(isDisconnection(result) ? Reason::disconnected : Reason::failed, -result,
                      std::string("The helper did not answer ") + sd_bus_message_get_member(message) + ": " +
                          description);
  }
  return MessagePointer(reply);
}

OperationOutcome readOutcome(sd_bus_message* reply) {
  int hasMessage = 0;
  const char* message = nullptr;
  std::int32_t status = 0;
  // A D-Bus string cannot be null, so a separate boolean says whether there is a message. The text
  // pointer refers to memory of the reply and is valid only while the reply lives.
  check(sd_bus_message_read(reply, "bsi", &hasMessage, &message, &status), "Unable to read the reply");
  OperationOutcome outcome;
  if (hasMessage) outcome.message = message;
  outcome.status = status;
  return outcome;
}

}  // namespace

class Client::Connection {
 public:
  explicit Connection(sd_bus* bus) : bus_(bus) {}
  ~Connection() {
    // Has to come before the close: the descriptor's number may be reused at once, and a late
    // cancel would then shut down an unrelated socket.
    cancellation_->detach();
    sd_bus_flush_close_unref(bus_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sd_bus* bus() const { return bus_; }
  const std::shared_ptr<CallCancellation>& cancellation() const { return cancellation_; }
  void setChangingCallTimeout(std::uint64_t microseconds) { changingCallTimeout_ = microseconds; }

  // Once connected: from now on a canceller can end the connection.
  void makeCancelable() { cancellation_->attach(sd_bus_get_fd(bus_)); }

  MessagePointer callCancelably(sd_bus_message* message, std::uint64_t timeoutMicroseconds) {
    try {
      return call(bus_, message, timeoutMicroseconds);
    } catch (const ClientError& error) {
      // Looked at before the error itself, because a canceled call fails like a lost connection
      // and only the flag tells them apart. As the flag stays set, later failures on this
      // connection are reported as canceled too.
      if (cancellation_->canceled()) {
        throw ClientError(Reason::canceled, ECANCELED,
                          std::string("The call ") + sd_bus_message_get_member(message) + " was canceled");
      }
      // The helper withdraws a dialog only for a caller that has gone.
      if (error.errorNumber() == ETIMEDOUT) cancellation_->shutDown();
      // The caller still receives the timeout error, but after the shutdown this connection can
      // carry no further calls.
      throw;
    }
  }

  OperationOutcome callChanging(sd_bus_message* message) {
    // Holding the reply in a local keeps its memory alive while the outcome is read from it.
    const MessagePointer reply = callCancelably(message, changingCallTimeout_);
    return readOutcome(reply.get());
  }

  OperationOutcome callRequestOperation(const protocol::InterfaceMethod& method, ByteView request,
                                        const AuthorizationForm& authorization) {
    // Stands before the message is built, so a call refused here sends nothing.
    refuseCallLargerThanTheHelperTakes(method, request.size());
    const MessagePointer message = newCall(bus_, method.name);
    // The order is part of the method's signature: the request's bytes first, then the
    // authorization's.
    appendBytes(message.get(), request);
    appendBytes(message.get(), authorization);
    return callChanging(message.get());
  }

 private:
  sd_bus* bus_;
  // Shared rather than owned alone, so a canceller may outlive the Client; after the detach,
  // canceling touches no socket.
  std::shared_ptr<CallCancellation> cancellation_ = std::make_shared<CallCancellation>();
  std::uint64_t changingCallTimeout_ = kChangingCallTimeoutMicroseconds;
};

Client::Client(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
// Defaulted here, where Connection is a complete type, as destroying it needs. A moved-from Client
// has no connection left, so it may only be destroyed or assigned to.
Client::Client(Client&& other) noexcept = default;
Client& Client::operator=(Client&& other) noexcept = default;
Client::~Client() = default;

Client Client::connectToService(const std::string& serviceName) {
  return connectToSocket(protocol::serviceSocketPath(serviceName));
}

Client Client::connectToSocket(const std::string& socketPath) {
  // The helper admits only a process that no other process of its user can
  // attach to.
  makeProcessNonDumpable();
  std::unique_ptr<Connection> connection;
  // sd_bus_start connects and sends the authentication at once: a peer that
  // has already closed the connection by then refused it. A bus whose
  // connect failed is not used again.
  const int started = retryWhileBacklogIsFull([&] {
    sd_bus* bus = nullptr;
    check(sd_bus_new(&bus), "Unable to create a bus");
    // Takes ownership at once, so the bus is released if a check below throws. On a retry the
    // assignment also destroys the previous attempt's bus.
    connection = std::make_unique<Connection>(bus);
    check(sd_bus_set_address(bus, busAddressOfSocket(socketPath).c_str()), "Unable to address " + socketPath);
    check(sd_bus_negotiate_fds(bus, 0), "Unable to configure the bus");
    return sd_bus_start(bus);
  });
  sd_bus* bus = connection->bus();
  if (started < 0) {
    // A peer that closed the connection counts as a refusal, while a missing socket, for example,
    // is reported as unreachable.
    fail(isDisconnection(started) ? Reason::refused : Reason::unreachable, "Unable to connect to " + socketPath,
         started);
  }
  waitUntilAccepted(bus, socketPath);
  connection->makeCancelable();
  return Client(std::move(connection));
}

void Client::setChangingCallTimeout(std::chrono::microseconds timeout) noexcept {
  // A negative timeout would turn into a huge unsigned one, so it becomes 0, which sd_bus_call
  // takes as its default timeout.
  connection_->setChangingCallTimeout(static_cast<std::uint64_t>(std::max(timeout.count(), std::int64_t{0})));
}

CallCanceller Client::canceller() const { return CallCanceller(connection_->cancellation()); }

std::int64_t Client::getVersion() {
  const MessagePointer request = newCall(connection_->bus(), protocol::kGetVersion.name);
  const MessagePointer reply = connection_->callCancelably(request.get(), 0);
  std::int64_t version = 0;
  check(sd_bus_message_read(reply.get(), protocol::kGetVersion.results, &version), "Unable to read the version");
  return version;
}

Bytes Client::getExecutableIdentity() {
  const MessagePointer request = newCall(connection_->bus(), protocol::kGetExecutableIdentity.name);
  const MessagePointer reply = connection_->callCancelably(request.get(), 0);
  const void* data = nullptr;
  std::size_t size = 0;
  check(sd_bus_message_read_array(reply.get(), 'y', &data, &size), "Unable to read the identity");
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // Copies the bytes out, because data points into the reply, which is released on return.
  return Bytes(bytes, bytes + size);
}

OperationOutcome Client::applyDisplayOverrides(const DisplayOverrideRequest& request,
                                               const AuthorizationForm& authorization) {
  // The encoded text is a temporary that lives until this whole expression ends, so the view stays
  // valid through the call.
  return connection_->callRequestOperation(protocol::kApplyDisplayOverrides, bytesOf(encodeRequest(request)),
                                           authorization);
}

OperationOutcome Client::applyDisplayOverrides(const Bytes& requestJson, const AuthorizationForm& authorization) {
  // The JSON is passed on as given, without being parsed on this side.
  return connection_->callRequestOperation(protocol::kApplyDisplayOverrides, requestJson, authorization);
}

OperationOutcome Client::removeColorSyncProfiles(const std::vector<std::string>& paths,
                                                 const AuthorizationForm& authorization) {
  return connection_->callRequestOperation(protocol::kRemoveColorSyncProfiles, bytesOf(encodePathList(paths)),
                                           authorization);
}

OperationOutcome Client::resetDisplayConfiguration(std::uint8_t clearNVRAM, const AuthorizationForm& authorization) {
  const MessagePointer request = newCall(connection_->bus(), protocol::kResetDisplayConfiguration.name);
  // This method's first argument is a single byte rather than a byte array, so the message is
  // built here instead of in callRequestOperation.
  check(sd_bus_message_append(request.get(), "y", clearNVRAM), "Unable to add an argument");
  appendBytes(request.get(), authorization);
  return connection_->callChanging(request.get());
}

}  // namespace privileged_helper
