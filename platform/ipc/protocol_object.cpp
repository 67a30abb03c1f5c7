#include "platform/ipc/protocol_object.h"

#include <cerrno>
#include <cstdint>
#include <utility>

#include "protocol/platform_error.h"
#include "protocol/bus_names.h"
#include "platform/ipc/valid_utf8.h"

namespace platform::ipc {
namespace {

using helper::ByteView;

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

constexpr sd_bus_vtable kProtocolVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_ARGS("GetVersion", SD_BUS_NO_ARGS, SD_BUS_RESULT("x", version),
                            dispatch<&ProtocolObject::getVersion>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS("GetExecutableIdentity", SD_BUS_NO_ARGS, SD_BUS_RESULT("ay", identity),
                            dispatch<&ProtocolObject::getExecutableIdentity>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS("ApplyDisplayOverrides", SD_BUS_ARGS("ay", request, "ay", authorization),
                            SD_BUS_RESULT("b", has_message, "s", message, "i", status),
                            dispatch<&ProtocolObject::applyDisplayOverrides>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS("RemoveColorSyncProfiles", SD_BUS_ARGS("ay", request, "ay", authorization),
                            SD_BUS_RESULT("b", has_message, "s", message, "i", status),
                            dispatch<&ProtocolObject::removeColorSyncProfiles>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_ARGS("ResetDisplayConfiguration", SD_BUS_ARGS("y", clear_nvram, "ay", authorization),
                            SD_BUS_RESULT("b", has_message, "s", message, "i", status),
                            dispatch<&ProtocolObject::resetDisplayConfiguration>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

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
    const std::string text = toValidUtf8(message.value_or(""));
    result = sd_bus_reply_method_return(call, "bsi", message.has_value() ? 1 : 0, text.c_str(), status);
  });
  return result;
}

void check(int result, const char* what) {
  if (result < 0) {
    throw helper::PlatformError::fromErrno(what, -result);
  }
}

}  // namespace

ProtocolObject::ProtocolObject(std::shared_ptr<helper::PrivilegedHelperProtocol> exported,
                               helper::AuthorizationServices& authority)
    : exported_(std::move(exported)), authority_(authority) {}

void ProtocolObject::addTo(sd_bus* bus) {
  check(sd_bus_add_object_vtable(bus, nullptr, kObjectPath, kInterfaceName, kProtocolVtable, this),
        "Unable to export the protocol");
  check(sd_bus_add_object_vtable(bus, nullptr, "/org/freedesktop/DBus", "org.freedesktop.DBus", kHelloVtable, this),
        "Unable to export the bus greeting");
}

int ProtocolObject::getVersion(sd_bus_message* call) {
  int result = -EIO;
  exported_->getVersion([&](std::int64_t version) { result = sd_bus_reply_method_return(call, "x", version); });
  return result;
}

int ProtocolObject::getExecutableIdentity(sd_bus_message* call) {
  int result = -EIO;
  exported_->getExecutableIdentity([&](ByteView identity) {
    sd_bus_message* reply = nullptr;
    result = sd_bus_message_new_method_return(call, &reply);
    if (result >= 0) {
      result = sd_bus_message_append_array(reply, 'y', identity.data(), identity.size());
    }
    if (result >= 0) {
      result = sd_bus_send(nullptr, reply, nullptr);
    }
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
  if (const int result = sd_bus_message_read(call, "y", &clearNVRAM); result < 0) return result;
  if (const int result = readBytes(call, authorization); result < 0) return result;
  return replyToOperation(call, [&](const helper::OperationReply& reply) {
    exported_->resetDisplayConfiguration(clearNVRAM, authorization, authority_, reply);
  });
}

}  // namespace platform::ipc
