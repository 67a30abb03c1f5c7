/*
 * Turns method calls arriving on a bus into calls on the exported protocol object and sends the
 * answers back. The tables tie each method to a dispatch instantiation, which recovers the
 * ProtocolObject from the registered pointer and runs its handler. A handler reads the arguments
 * in signature order and passes the exported object a callback that sends the reply. Those
 * callbacks capture the handler's locals by reference, so they must run before the exported call
 * returns.
 */
#include "platform/ipc/protocol_object.h"

#include <cerrno>
#include <cstdint>
#include <utility>

#include "protocol/bus_names.h"
#include "protocol/interface_methods.h"
#include "protocol/platform_error.h"
#include "protocol/unicode_text.h"

namespace platform::ipc {
namespace {

using protocol::ByteView;

// The unique name a peer-to-peer server gives its only client.
constexpr const char* kClientUniqueName = ":1.1";

// Calls the handler on the object; nothing may unwind through the C library,
// so a failure becomes an error reply.
template <int (ProtocolObject::*handler)(sd_bus_message*)>
int dispatch(sd_bus_message* call, void* object, sd_bus_error*) {
  try {
    return (static_cast<ProtocolObject*>(object)->*handler)(call);
  } catch (...) {
    return -EIO;
  }
}

int answerHello(sd_bus_message* call, void*, sd_bus_error*) {
  return sd_bus_reply_method_return(call, "s", kClientUniqueName);
}

// The table has static storage because the bus refers to it for as long as the object is
// registered. The unprivileged flag lifts sd-bus's own check of the caller's privileges, so
// ordinary users reach the methods; the three changing ones take an authorization argument
// instead.
constexpr sd_bus_vtable kProtocolVtable[] = {
    SD_BUS_VTABLE_START(0),
// Names and signatures are the contract's; the argument names are the
// introspection's (protocol/org.corvantelisma.PrivilegedHelperProtocol.xml).
#define PROTOCOL_METHOD(method, argumentNames, resultNames, handler)                                  \
  SD_BUS_METHOD_WITH_NAMES(method.name, method.arguments, argumentNames, method.results, resultNames, \
                           dispatch<handler>, SD_BUS_VTABLE_UNPRIVILEGED)
#define OPERATION_RESULT_NAMES SD_BUS_PARAM(has_message) SD_BUS_PARAM(message) SD_BUS_PARAM(status)
    PROTOCOL_METHOD(protocol::kGetVersion, "", SD_BUS_PARAM(version), &ProtocolObject::getVersion),
    PROTOCOL_METHOD(protocol::kGetExecutableIdentity, "", SD_BUS_PARAM(identity),
                    &ProtocolObject::getExecutableIdentity),
    PROTOCOL_METHOD(protocol::kApplyDisplayOverrides, SD_BUS_PARAM(request) SD_BUS_PARAM(authorization),
                    OPERATION_RESULT_NAMES, &ProtocolObject::applyDisplayOverrides),
    PROTOCOL_METHOD(protocol::kRemoveColorSyncProfiles, SD_BUS_PARAM(request) SD_BUS_PARAM(authorization),
                    OPERATION_RESULT_NAMES, &ProtocolObject::removeColorSyncProfiles),
    PROTOCOL_METHOD(protocol::kResetDisplayConfiguration, SD_BUS_PARAM(clear_nvram) SD_BUS_PARAM(authorization),
                    OPERATION_RESULT_NAMES, &ProtocolObject::resetDisplayConfiguration),
#undef OPERATION_RESULT_NAMES
#undef PROTOCOL_METHOD
    SD_BUS_VTABLE_END,
};

// answerHello stands here without dispatch, since it neither uses the registered pointer nor
// throws.
constexpr sd_bus_vtable kHelloVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_ARGS("Hello", SD_BUS_NO_ARGS, SD_BUS_RESULT("s", unique_name), answerHello,
                            SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// Reads the next byte-array argument; the view lives as long as the call.
int readBytes(sd_bus_message* call, ByteView& bytes) {
  const void* data = nullptr;
  std::size_t size = 0;
  const int result = sd_bus_message_read_array(call, 'y', &data, &size);
  if (result >= 0) {
    // With no elements there is nothing to point at, so the pointer is ignored and an empty view
    // is given.
    bytes = size == 0 ? ByteView() : ByteView(static_cast<const std::uint8_t*>(data), size);
  }
  return result;
}

// Runs one changing call and sends its reply pair; -EIO if the service did
// not answer, which it always does.
template <typename Call>
int replyToOperation(sd_bus_message* call, Call&& run) {
  int result = -EIO;
  run([&](const std::optional<std::string>& message, std::int32_t status) {
    // D-Bus strings must be valid UTF-8 and cannot be null. The flag therefore tells a missing
    // message (0 and "") from an empty one (1 and ""). The local keeps the characters alive until
    // the reply has been built.
    const std::string text = protocol::toValidUTF8(message.value_or(""));
    result = sd_bus_reply_method_return(call, protocol::kOperationResults, message.has_value() ? 1 : 0, text.c_str(),
                                        status);
  });
  return result;
}

// For registration only, where an exception may reach the caller; the handlers return their
// negative results to the library, which answers with an error.
void check(int result, const char* what) {
  if (result < 0) {
    throw protocol::PlatformError::fromErrno(what, -result);
  }
}

}  // namespace

ProtocolObject::ProtocolObject(std::shared_ptr<helper::PrivilegedHelperProtocol> exported,
                               helper::AuthorizationServices& authority)
    : exported_(std::move(exported)), authority_(authority) {}

void ProtocolObject::addTo(sd_bus* bus) {
  // The bus stores this as a plain pointer and passes it to dispatch on each call, so the object
  // must stay at its address while the bus can still process calls.
  check(sd_bus_add_object_vtable(bus, nullptr, protocol::kObjectPath, protocol::kInterfaceName, kProtocolVtable, this),
        "Unable to export the protocol");
  check(sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/DBus", "org.freedesktop.DBus", kHelloVtable, this),
        "Unable to export the bus greeting");
}

int ProtocolObject::getVersion(sd_bus_message* call) {
  // Stays an error unless the callback runs and replaces it with the result of sending.
  int result = -EIO;
  exported_->getVersion(
      [&](std::int64_t version) { result = sd_bus_reply_method_return(call, protocol::kGetVersion.results, version); });
  return result;
}

// Builds the reply by hand, because the variadic reply function would want a byte array as
// separate arguments. Each step runs only if the one before succeeded, and the first error is what
// the handler returns.
int ProtocolObject::getExecutableIdentity(sd_bus_message* call) {
  int result = -EIO;
  exported_->getExecutableIdentity([&](ByteView identity) {
    sd_bus_message* reply = nullptr;
    result = sd_bus_message_new_method_return(call, &reply);
    if (result >= 0) {
      result = sd_bus_message_append_array(reply, 'y', identity.data(), identity.size());
    }
    if (result >= 0) {
      // With a null bus the message goes out on the bus it was created for, that of the call.
      result = sd_bus_send(nullptr, reply, nullptr);
    }
    // Drops only this function's reference; a queued message holds its own. If creation failed,
    // reply is still null, which unref accepts.
    sd_bus_message_unref(reply);
  });
  return result;
}

int ProtocolObject::applyDisplayOverrides(sd_bus_message* call) {
  return runRequestOperation(call, &helper::PrivilegedHelperProtocol::applyDisplayOverrides);
}

int ProtocolObject::removeColorSyncProfiles(sd_bus_message* call) {
  return runRequestOperation(call, &helper::PrivilegedHelperProtocol::removeColorSyncProfiles);
}

// Shared by the two operations whose arguments are a request and an authorization; the member
// pointer selects which one runs. Both views point into the call message, so the operation may use
// them only until it returns. An argument that cannot be read ends the call before the exported
// object is touched.
int ProtocolObject::runRequestOperation(sd_bus_message* call, RequestOperation operation) {
  ByteView request;
  ByteView authorization;
  if (const int result = readBytes(call, request); result < 0) return result;
  if (const int result = readBytes(call, authorization); result < 0) return result;
  return replyToOperation(call, [&](const helper::OperationReply& reply) {
    (exported_.get()->*operation)(request, authorization, authority_, reply);
  });
}

int ProtocolObject::resetDisplayConfiguration(sd_bus_message* call) {
  std::uint8_t clearNVRAM = 0;
  ByteView authorization;
  // Reading moves a cursor through the message, so the flag has to be read before the
  // authorization that follows it.
  if (const int result = sd_bus_message_read(call, "y", &clearNVRAM); result < 0) return result;
  if (const int result = readBytes(call, authorization); result < 0) return result;
  return replyToOperation(call, [&](const helper::OperationReply& reply) {
    exported_->resetDisplayConfiguration(clearNVRAM, authorization, authority_, reply);
  });
}

}  // namespace platform::ipc
