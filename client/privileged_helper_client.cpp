/*
 * Makes calls to the helper over a direct sd-bus connection to its socket, with no bus daemon
 * between. Each public call builds a message, sends it, blocks until the reply arrives and unpacks
 * it into plain values. A negative sd-bus result becomes a ClientError, while a refusal that the
 * helper puts in its reply comes back as an OperationOutcome. Changing calls append the
 * authorization last and share one long timeout; the two queries use the default one.
 */
#include "client/privileged_helper_client.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/ipc/bus_names.h"

namespace client {
namespace {

// A changing call may queue behind other clients' operations, each of which
// may wait minutes for an administrator; the helper bounds those waits.
constexpr std::uint64_t kChangingCallTimeoutMicroseconds = 60ull * 60 * 1000 * 1000;

struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePointer = std::unique_ptr<sd_bus_message, MessageUnref>;

// sd-bus returns errors as negated errno values, so the sign is turned back for strerror: -2 is
// looked up as ENOENT.
[[noreturn]] void fail(const std::string& what, int negativeErrno) {
  throw ClientError(what + ": " + std::strerror(-negativeErrno));
}

void check(int result, const std::string& what) {
  if (result < 0) fail(what, result);
}

// A bus address quotes every byte outside a small safe set as %hh.
std::string busAddressOfSocket(const std::string& socketPath) {
  std::string address = "unix:path=";
  for (const char character : socketPath) {
    // isalnum is undefined for negative values other than EOF, which a signed char holds for bytes
    // above 127.
    const auto byte = static_cast<unsigned char>(character);
    // A comma or semicolon left as it is would end the path, since both are separators in a bus
    // address: "/run/a,b.sock" becomes "unix:path=/run/a%2cb.sock".
    if (std::isalnum(byte) || std::strchr("-_/.\\", character) != nullptr) {
      address += character;
    } else {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02x", byte);
      address += escaped;
    }
  }
  return address;
}

MessagePointer newCall(sd_bus* bus, const char* method) {
  sd_bus_message* message = nullptr;
  check(sd_bus_message_new_method_call(bus, &message, nullptr, platform::ipc::kObjectPath,
                                       platform::ipc::kInterfaceName, method),
        std::string("Unable to make the call ") + method);
  return MessagePointer(message);
}

// sd-bus copies the bytes into the message, so the view need only last for this call.
void appendBytes(sd_bus_message* message, helper::ByteView bytes) {
  check(sd_bus_message_append_array(message, 'y', bytes.data(), bytes.size()), "Unable to add an argument");
}

// Waits up to timeoutMicroseconds, where 0 selects sd-bus's default. An error reply from the
// helper and a local failure such as a timeout both give a negative result and end as ClientError.
// On success the caller owns the reply.
MessagePointer call(sd_bus* bus, sd_bus_message* message, std::uint64_t timeoutMicroseconds) {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int result = sd_bus_call(bus, message, timeoutMicroseconds, &error, &reply);
  if (result < 0) {
    // Copied into a string because sd_bus_error_free releases error.message.
    const std::string description = error.message != nullptr ? error.message : std::strerror(-result);
    sd_bus_error_free(&error);
    throw ClientError(std::string("The helper did not answer ") + sd_bus_message_get_member(message) + ": " +
                      description);
  }
  return MessagePointer(reply);
}

// The boolean alone decides whether there is a message: true with an empty string is still a
// failure, and false leaves the message unset whatever the string holds.
OperationOutcome readOutcome(sd_bus_message* reply) {
  // sd-bus stores a boolean through an int pointer, so this cannot be a bool.
  int hasMessage = 0;
  const char* message = nullptr;
  std::int32_t status = 0;
  check(sd_bus_message_read(reply, "bsi", &hasMessage, &message, &status), "Unable to read the reply");
  OperationOutcome outcome;
  // Assigning to the string copies the text, which belongs to the reply and goes with it.
  if (hasMessage) outcome.message = message;
  outcome.status = status;
  return outcome;
}

helper::ByteView bytesOf(const std::string& text) {
  return helper::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

PrivilegedHelperClient::PrivilegedHelperClient(BusPointer bus) : bus_(std::move(bus)) {}

PrivilegedHelperClient PrivilegedHelperClient::connectToService(const std::string& serviceName) {
  return connectToSocket(platform::ipc::serviceSocketPath(serviceName));
}

PrivilegedHelperClient PrivilegedHelperClient::connectToSocket(const std::string& socketPath) {
  sd_bus* raw = nullptr;
  check(sd_bus_new(&raw), "Unable to create a bus");
  // Owned before the next step, so that a failure below still closes and frees the bus.
  BusPointer bus(raw);
  check(sd_bus_set_address(bus.get(), busAddressOfSocket(socketPath).c_str()), "Unable to address " + socketPath);
  check(sd_bus_negotiate_fds(bus.get(), 0), "Unable to configure the bus");
  check(sd_bus_start(bus.get()), "Unable to connect to " + socketPath);
  return PrivilegedHelperClient(std::move(bus));
}

std::int64_t PrivilegedHelperClient::getVersion() {
  const MessagePointer request = newCall(bus_.get(), "GetVersion");
  const MessagePointer reply = call(bus_.get(), request.get(), 0);
  std::int64_t version = 0;
  check(sd_bus_message_read(reply.get(), "x", &version), "Unable to read the version");
  return version;
}

helper::Bytes PrivilegedHelperClient::getExecutableIdentity() {
  const MessagePointer request = newCall(bus_.get(), "GetExecutableIdentity");
  const MessagePointer reply = call(bus_.get(), request.get(), 0);
  const void* data = nullptr;
  std::size_t size = 0;
  check(sd_bus_message_read_array(reply.get(), 'y', &data, &size), "Unable to read the identity");
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // data points into the reply, which is released on return, so the bytes are copied out.
  return helper::Bytes(bytes, bytes + size);
}

OperationOutcome PrivilegedHelperClient::applyDisplayOverrides(const helper::PrivilegedDisplayOverrideRequest& request,
                                                               const AuthorizationForm& authorization) {
  const std::string json = helper::encodeDisplayOverrideRequest(request);
  return applyDisplayOverrides(bytesOf(json), authorization);
}

OperationOutcome PrivilegedHelperClient::applyDisplayOverrides(helper::ByteView requestJson,
                                                               const AuthorizationForm& authorization) {
  return callRequestOperation("ApplyDisplayOverrides", requestJson, authorization);
}

OperationOutcome PrivilegedHelperClient::removeColorSyncProfiles(const std::vector<std::string>& paths,
                                                                 const AuthorizationForm& authorization) {
  // The paths travel as one JSON array, such as ["/a","/b"]. For a path that is not valid UTF-8,
  // dump() throws nlohmann's own exception, not ClientError, before a message is made.
  const std::string json = nlohmann::json(paths).dump();
  return callRequestOperation("RemoveColorSyncProfiles", bytesOf(json), authorization);
}

OperationOutcome PrivilegedHelperClient::resetDisplayConfiguration(std::uint8_t clearNVRAM,
                                                                   const AuthorizationForm& authorization) {
  // Does not go through callRequestOperation because the first argument is a single byte, not a
  // byte array: the signature is "yay" instead of "ayay".
  const MessagePointer request = newCall(bus_.get(), "ResetDisplayConfiguration");
  check(sd_bus_message_append(request.get(), "y", clearNVRAM), "Unable to add an argument");
  appendBytes(request.get(), authorization);
  const MessagePointer reply = call(bus_.get(), request.get(), kChangingCallTimeoutMicroseconds);
  return readOutcome(reply.get());
}

// Shared by the calls that send a request document followed by the authorization; the order of the
// two appends is the order of the method's arguments.
OperationOutcome PrivilegedHelperClient::callRequestOperation(const char* method, helper::ByteView request,
                                                              const AuthorizationForm& authorization) {
  const MessagePointer message = newCall(bus_.get(), method);
  appendBytes(message.get(), request);
  appendBytes(message.get(), authorization);
  const MessagePointer reply = call(bus_.get(), message.get(), kChangingCallTimeoutMicroseconds);
  return readOutcome(reply.get());
}

}  // namespace client
