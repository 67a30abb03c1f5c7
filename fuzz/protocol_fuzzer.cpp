// Arbitrary calls from an admitted peer: any path, interface, member and
// arguments, sent over a peer-to-peer bus connection to the real transport,
// listener delegate and operation frame. Every call must get exactly one
// answer, the connection must stay up, a changing call must be answered with
// the reply pair its authorization and body give, and no operation may stay
// counted. The bodies only read the request, so nothing touches the disk.
#include <sys/socket.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "fuzz/fuzz_input.h"
#include "helper/authorization_services.h"
#include "helper/display_override_validation.h"
#include "helper/privileged_helper_lifetime.h"
#include "helper/privileged_helper_listener_delegate.h"
#include "helper/privileged_helper_service.h"
#include "platform/ipc/bus_connection.h"
#include "protocol/bus_names.h"
#include "protocol/display_override_request.h"
#include "protocol/interface_methods.h"
#include "protocol/platform_error.h"
#include "protocol/privileged_helper_error.h"
#include "protocol/protocol_version.h"
#include "protocol/unicode_text.h"

namespace {

using protocol::ByteView;

// Compared as exact text with the reply in checkReply, so it must stay equal to what the helper
// answers for an authorization of the wrong length.
constexpr const char* kInvalidAuthorizationMessage = "The administrator authorization is invalid.";
// The service is built with this value, and checkReply compares the answer with it over the full
// length, so a shortened or padded identity fails as well.
constexpr helper::ExecutableIdentity kIdentity{0x5a, 0x01, 0x02, 0x03};

// The authorization's first byte decides: odd grants, even refuses with one
// of a few statuses picked by the second byte.
class ScriptedAuthority final : public helper::AuthorizationServices {
 public:
  // Shared by the scripted authority and by expectedReply, so the helper's behaviour and the
  // prediction follow from one rule. It indexes the first two bytes without a length check;
  // expectedReply therefore compares the size first.
  static std::optional<protocol::AuthorizationStatus> refusalFor(ByteView form) {
    constexpr std::array<protocol::AuthorizationStatus, 4> kRefusals = {
        protocol::errAuthorizationDenied, protocol::errAuthorizationCanceled, protocol::errAuthorizationInternal, 7};
    if (form[0] % 2 == 1) {
      return std::nullopt;
    }
    // For example, first bytes 4 and 6: 4 is even, and 6 % 4 = 2 picks errAuthorizationInternal.
    return kRefusals[form[1] % kRefusals.size()];
  }

  protocol::AuthorizationStatus createFromExternalForm(const helper::AuthorizationExternalForm& form,
                                                       helper::AuthorizationRef* authorization) override {
    refusal_ = refusalFor(form.bytes);
    *authorization = reinterpret_cast<helper::AuthorizationRef>(this);
    return protocol::errAuthorizationSuccess;
  }
  std::uint32_t subjectUserId() const override { return 0; }
  protocol::AuthorizationStatus copyRights(helper::AuthorizationRef, const char*, helper::AuthorizationEnvironment,
                                           std::uint32_t) override {
    return refusal_.value_or(protocol::errAuthorizationSuccess);
  }
  // The reference is this object itself and not an allocation, so there is nothing to release.
  protocol::AuthorizationStatus free(helper::AuthorizationRef, std::uint32_t) override {
    return protocol::errAuthorizationSuccess;
  }

 private:
  std::optional<protocol::AuthorizationStatus> refusal_;
};

class ScriptedPeer final : public platform::ipc::AdmittedPeer {
 public:
  // Reads straight from the socket. The end of the stream comes back as a count of 0, not as an
  // empty optional.
  std::optional<std::size_t> receive(int socketFd, std::span<std::byte> buffer) override {
    const ssize_t count = ::recv(socketFd, buffer.data(), buffer.size(), 0);
    // Must come before the cast below, which would turn -1 into a huge size.
    if (count < 0) {
      throw protocol::PlatformError::fromErrno("Unable to receive", errno);
    }
    return static_cast<std::size_t>(count);
  }
  int processHandle() const override { return -1; }
  helper::AuthorizationServices& authority() override { return authority_; }

 private:
  ScriptedAuthority authority_;
};

// Bodies that read the request as the real ones do and change nothing. The
// profile removal refuses with the request quoted back, so that replies carry
// whatever bytes the peer sent.
void readOverrideRequest(ByteView request) {
  for (const protocol::PrivilegedDisplayOverrideChange& change :
       protocol::decodeDisplayOverrideRequest(request).changes) {
    // A change without a property list is only decoded; there is nothing to validate in it.
    if (change.propertyListData) {
      helper::validateDisplayOverride(*change.propertyListData, change.vendorID, change.productID);
    }
  }
}

// Like the other two bodies, this runs twice for a call that is authorized: in the helper, and
// again in expectedReply to predict the outcome. Bodies must therefore depend on their arguments
// alone and keep no state, or the two runs could differ.
void refuseProfilePaths(ByteView request) {
  if (!request.empty()) {
    throw protocol::PrivilegedHelperError::invalidColorSyncProfilePath(std::string(request.begin(), request.end()));
  }
}

void failResetWithNVRAM(bool clearNVRAM) {
  if (clearNVRAM) {
    throw protocol::PlatformError("NVRAM cannot be cleared here");
  }
}

// The defaults are the answer to a call that succeeded: no message, empty text, status 0.
struct ReplyPair {
  bool hasMessage = false;
  std::string message;
  std::int32_t status = 0;
};

// What the frame must answer, worked out here from the same pieces.
template <typename Body>
ReplyPair expectedReply(ByteView authorization, Body&& body) {
  // The order matches checkAuthorization: length, then refusal, then the body. A call with a wrong
  // length and a bad request must report the authorization, so the body is not run before both
  // checks pass.
  if (authorization.size() != helper::kAuthorizationExternalFormLength) {
    return {true, kInvalidAuthorizationMessage, 0};
  }
  if (const auto refusal = ScriptedAuthority::refusalFor(authorization)) {
    return {true,
            protocol::PrivilegedHelperError::authorizationDenied(*refusal).errorDescription(protocol::NoStatusTexts()),
            *refusal};
  }
  // A failing body leaves the status at 0; only a refused authorization puts its own code there.
  try {
    body();
    return {};
  } catch (const protocol::PrivilegedHelperError& error) {
    // The text may quote arbitrary request bytes, while a D-Bus string must be valid UTF-8, so the
    // expected text goes through the same kind of conversion before it is compared.
    return {true, protocol::toValidUTF8(error.errorDescription(protocol::NoStatusTexts())), 0};
  } catch (const std::exception& error) {
    return {true, protocol::toValidUTF8(error.what()), 0};
  }
}

struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using MessagePointer = std::unique_ptr<sd_bus_message, MessageUnref>;

// One helper side (delegate, service, connection on its own thread) and one
// client bus, made once and kept for the whole run.
class Harness {
 public:
  // The helper's end is set up first and gets pair[0]; the client bus then takes pair[1]. Any
  // failure here ends the run, since no call could be checked without the connection.
  Harness() {
    int pair[2];
    fuzz::require(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0, "socketpair failed");
    lifetime_ = std::make_shared<helper::PrivilegedHelperLifetime>(
        [](int) { fuzz::fail("the helper decided to exit while its connection was open"); });
    helper::PrivilegedHelperServiceContext context;
    // Static because the callback below returns a reference to it, which is used long after this
    // constructor has returned.
    static const std::string rightName = "org.example.fuzz.right";
    context.authorizationRightName = []() -> const std::string& { return rightName; };
    // The order decides which method runs which body: overrides, profile removal, reset. The first
    // two take the same parameters, so swapping them would still compile.
    context.bodies = {[](ByteView request, helper::PrivilegedHelperService&) { readOverrideRequest(request); },
                      [](ByteView request, helper::PrivilegedHelperService&) { refuseProfilePaths(request); },
                      [](helper::PrivilegedHelperService&, bool clearNVRAM) { failResetWithNVRAM(clearNVRAM); }};
    const auto service = std::make_shared<helper::PrivilegedHelperService>(kIdentity, lifetime_, std::move(context));
    delegate_ = std::make_shared<helper::PrivilegedHelperListenerDelegate>(lifetime_, service);
    connection_ = std::make_unique<platform::ipc::BusConnection>(helper::FileDescriptor(pair[0]),
                                                                 std::make_unique<ScriptedPeer>(), 0);
    // Done before the thread starts, so that the delegate has seen the connection before its first
    // message is processed.
    delegate_->shouldAcceptNewConnection(*connection_);
    // The detached thread holds a plain pointer to the connection. It stays valid because
    // harness() never deletes the object that owns it.
    std::thread([connection = connection_.get()] { connection->run(); }).detach();

    fuzz::require(sd_bus_new(&bus_) >= 0, "sd_bus_new failed");
    // One socket serves as both input and output. The descriptor and its options have to be set
    // before sd_bus_start. The bus is not marked as a bus client, so sd-bus sends no Hello of its
    // own and the first message is one made from the input.
    fuzz::require(sd_bus_set_fd(bus_, pair[1], pair[1]) >= 0, "sd_bus_set_fd failed");
    fuzz::require(sd_bus_negotiate_fds(bus_, 0) >= 0, "sd_bus_negotiate_fds failed");
    fuzz::require(sd_bus_start(bus_) >= 0, "sd_bus_start failed");
  }

  sd_bus* bus() const { return bus_; }
  const helper::PrivilegedHelperLifetime& lifetime() const { return *lifetime_; }

 private:
  std::shared_ptr<helper::PrivilegedHelperLifetime> lifetime_;
  std::shared_ptr<helper::PrivilegedHelperListenerDelegate> delegate_;
  std::unique_ptr<platform::ipc::BusConnection> connection_;
  sd_bus* bus_ = nullptr;
};

Harness& harness() {
  static Harness* const instance = new Harness();  // lives until the process ends, like the helper's objects
  return *instance;
}

// A known name for most choice bytes, a name taken from the input for the top 32.
template <std::size_t N>
const char* pick(fuzz::FuzzInput& input, const std::array<const char*, N>& known, std::string& custom) {
  // With the five interfaces, byte 13 gives 13 % 5 = 3, the Properties interface; byte 230 is
  // above 223 and takes a name from the input.
  const std::uint8_t choice = input.takeByte();
  if (choice < 224) {
    return known[choice % N];
  }
  // The returned pointer leads into this string, so the caller has to keep it alive and must not
  // share it between two picks.
  custom = input.takeShortString();
  return custom.c_str();
}

// The service's own names stand first in this list and the next two, so choice bytes 0, 0, 0
// address GetVersion on the service. Reordering a list changes what existing corpus files call.
constexpr std::array<const char*, 4> kPaths = {protocol::kObjectPath, "/", "/org/freedesktop/DBus",
                                               "/PrivilegedHelper/child"};
constexpr std::array<const char*, 5> kInterfaces = {protocol::kInterfaceName, "org.freedesktop.DBus",
                                                    "org.freedesktop.DBus.Introspectable",
                                                    "org.freedesktop.DBus.Properties", "org.freedesktop.DBus.Peer"};
constexpr std::array<const char*, 11> kMembers = {protocol::kGetVersion.name,
                                                  protocol::kGetExecutableIdentity.name,
                                                  protocol::kApplyDisplayOverrides.name,
                                                  protocol::kRemoveColorSyncProfiles.name,
                                                  protocol::kResetDisplayConfiguration.name,
                                                  "Hello",
                                                  "Introspect",
                                                  "Ping",
                                                  "GetAll",
                                                  "Get",
                                                  "GetMachineId"};

// Appends one argument of a type the input picks; false when the bus library
// refuses the value (a string that is not UTF-8, say).
bool appendArgument(sd_bus_message* message, fuzz::FuzzInput& input) {
  // Kinds 0 to 10 have a case of their own and 11 falls to the default: byte 23 gives 23 % 12 =
  // 11, an object path.
  const std::uint8_t kind = input.takeByte() % 12;
  switch (kind) {
    case 0:
    case 1: {
      // A byte array, most often short, sometimes filled out to a length.
      const std::span<const std::uint8_t> bytes = input.takeShortBytes();
      if (kind == 0) {
        return sd_bus_message_append_array(message, 'y', bytes.data(), bytes.size()) >= 0;
      }
      // Lets a few input bytes make a long argument, from 0 up to 255 * 256 = 65280 bytes. A
      // length byte of 2 and three input bytes give those three followed by 509 times 'x'.
      std::string filled(static_cast<std::size_t>(input.takeByte()) * 256, 'x');
      // Both counts are capped at the shorter length, so the copy neither reads past the input nor
      // makes the string longer than chosen; with a length byte of 0 nothing is copied.
      filled.replace(0, std::min(filled.size(), bytes.size()), reinterpret_cast<const char*>(bytes.data()),
                     std::min(filled.size(), bytes.size()));
      return sd_bus_message_append_array(message, 'y', filled.data(), filled.size()) >= 0;
    }
    case 2: {
      const std::uint8_t value = input.takeByte();
      return sd_bus_message_append_basic(message, 'y', &value) >= 0;
    }
    case 3: {
      // sd-bus reads a 'b' value through a pointer to int, so a C++ bool would be too small here.
      const int value = input.takeByte() % 2;
      return sd_bus_message_append_basic(message, 'b', &value) >= 0;
    }
    case 4: {
      const auto value = static_cast<std::int32_t>(input.takeUint32());
      return sd_bus_message_append_basic(message, 'i', &value) >= 0;
    }
    case 5: {
      const auto value = static_cast<std::int64_t>(std::uint64_t{input.takeUint32()} << 32 | input.takeUint32());
      return sd_bus_message_append_basic(message, 'x', &value) >= 0;
    }
    case 6: {
      const double value = static_cast<double>(input.takeUint32()) / 7.0;
      return sd_bus_message_append_basic(message, 'd', &value) >= 0;
    }
    case 7: {
      // Passed on as a C string, so the argument ends at the first NUL byte the input holds.
      const std::string text = input.takeShortString();
      return sd_bus_message_append_basic(message, 's', text.c_str()) >= 0;
    }
    case 8: {
      const std::string text = input.takeShortString();
      return sd_bus_message_append(message, "as", 2, text.c_str(), "") >= 0;
    }
    case 9: {
      const std::string text = input.takeShortString();
      return sd_bus_message_append(message, "v", "s", text.c_str()) >= 0;
    }
    case 10: {
      const std::span<const std::uint8_t> bytes = input.takeShortBytes();
      // The fields must be appended in the order of the signature between opening and closing. The
      // chain stops at the first failure and may leave the container open, which is harmless
      // because sendCall then drops the message.
      return sd_bus_message_open_container(message, 'r', "ayu") >= 0 &&
             sd_bus_message_append_array(message, 'y', bytes.data(), bytes.size()) >= 0 &&
             sd_bus_message_append(message, "u", input.takeUint32()) >= 0 && sd_bus_message_close_container(message) >= 0;
    }
    default: {
      const std::string text = input.takeShortString();
      return sd_bus_message_append_basic(message, 'o', text.c_str()) >= 0;
    }
  }
}

// Reads the array at the message's read position and moves past it, so successive calls yield
// successive arguments. The view points into the message and is valid only as long as that lives.
ByteView byteArgument(sd_bus_message* message) {
  const void* data = nullptr;
  std::size_t size = 0;
  fuzz::require(sd_bus_message_read_array(message, 'y', &data, &size) >= 0, "a byte array argument cannot be read back");
  // An empty array is turned into a plain empty view, so the pointer sd-bus gives for it is never
  // used.
  return size == 0 ? ByteView() : ByteView(static_cast<const std::uint8_t*>(data), size);
}

// The reply a well-formed call to the service must get, or nothing when the
// call is not one of the service's own.
std::optional<ReplyPair> expectedChangingReply(sd_bus_message* call) {
  const std::string member = sd_bus_message_get_member(call);
  const std::string signature = sd_bus_message_get_signature(call, 1);
  // Name and argument types must both match. A known name with other arguments counts as foreign,
  // and its reply is not compared.
  const auto is = [&](const protocol::InterfaceMethod& method) {
    return member == method.name && signature == method.arguments;
  };
  // Puts the read position back to the first argument. sd-bus reads only sealed messages, and
  // sending the call has sealed this one, so this function is of use only after sd_bus_call.
  if (sd_bus_message_rewind(call, 1) < 0) {
    return std::nullopt;
  }
  if (is(protocol::kApplyDisplayOverrides) || is(protocol::kRemoveColorSyncProfiles)) {
    // The request comes before the authorization on the wire; reading them the other way round
    // would swap the two.
    const ByteView request = byteArgument(call);
    const ByteView authorization = byteArgument(call);
    if (is(protocol::kApplyDisplayOverrides)) {
      return expectedReply(authorization, [&] { readOverrideRequest(request); });
    }
    return expectedReply(authorization, [&] { refuseProfilePaths(request); });
  }
  if (is(protocol::kResetDisplayConfiguration)) {
    std::uint8_t clearNVRAM = 0;
    fuzz::require(sd_bus_message_read_basic(call, 'y', &clearNVRAM) >= 0, "a byte argument cannot be read back");
    const ByteView authorization = byteArgument(call);
    // Any non-zero byte asks for the clearing, so 2 counts the same as 1.
    return expectedReply(authorization, [&] { failResetWithNVRAM(clearNVRAM != 0); });
  }
  return std::nullopt;
}

// The strings are built from pointers that must not be null; sendCall gives each call a path, an
// interface and a member.
bool isServiceCall(sd_bus_message* call, const protocol::InterfaceMethod& method) {
  return std::string(sd_bus_message_get_path(call)) == protocol::kObjectPath &&
         std::string(sd_bus_message_get_interface(call)) == protocol::kInterfaceName &&
         std::string(sd_bus_message_get_member(call)) == method.name &&
         std::string(sd_bus_message_get_signature(call, 1)) == method.arguments;
}

void checkReply(sd_bus_message* call, sd_bus_message* reply) {
  if (isServiceCall(call, protocol::kGetVersion)) {
    std::int64_t version = 0;
    fuzz::require(sd_bus_message_read(reply, protocol::kGetVersion.results, &version) >= 0 &&
                      version == protocol::kProtocolVersion,
                  "GetVersion did not answer the version");
    return;
  }
  if (isServiceCall(call, protocol::kGetExecutableIdentity)) {
    const ByteView identity = byteArgument(reply);
    fuzz::require(std::equal(identity.begin(), identity.end(), kIdentity.begin(), kIdentity.end()),
                  "GetExecutableIdentity did not answer the identity");
    return;
  }
  // Calls to other paths or interfaces may be answered in any way; for them it is enough that an
  // answer came and the connection stayed open.
  if (std::string(sd_bus_message_get_path(call)) != protocol::kObjectPath ||
      std::string(sd_bus_message_get_interface(call)) != protocol::kInterfaceName) {
    return;
  }
  const std::optional<ReplyPair> expected = expectedChangingReply(call);
  if (!expected) {
    return;
  }
  // An int and not a bool, as sd-bus stores a 'b' value in an int. The text read below belongs to
  // the reply and is not freed here.
  int hasMessage = 0;
  const char* message = nullptr;
  std::int32_t status = 0;
  fuzz::require(sd_bus_message_read(reply, protocol::kOperationResults, &hasMessage, &message, &status) >= 0,
                "a changing call was not answered with the reply pair");
  fuzz::require((hasMessage != 0) == expected->hasMessage && message == expected->message && status == expected->status,
                "a changing call was answered with another reply pair than its outcome");
}

// Sends one call made from the input and checks its one answer.
void sendCall(fuzz::FuzzInput& input) {
  std::string customPath, customInterface, customMember;
  // Path, interface, member, argument count and arguments are taken in this fixed order, one
  // statement each, so that the same input always makes the same call.
  const char* path = pick(input, kPaths, customPath);
  const char* interface = pick(input, kInterfaces, customInterface);
  const char* member = pick(input, kMembers, customMember);
  sd_bus_message* raw = nullptr;
  // sd-bus refuses malformed names taken from the input. Such a call cannot be sent, so it is
  // skipped and not reported.
  if (sd_bus_message_new_method_call(harness().bus(), &raw, nullptr, path, interface, member) < 0) {
    return;
  }
  const MessagePointer call(raw);
  const std::size_t argumentCount = input.takeCount(3);
  for (std::size_t index = 0; index < argumentCount; ++index) {
    if (!appendArgument(call.get(), input)) {
      return;
    }
  }
  // No time limit: a call that is never answered hangs, and the fuzzer's
  // own timeout reports it.
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int result = sd_bus_call(harness().bus(), call.get(), UINT64_MAX, &error, &reply);
  const MessagePointer replyOwner(reply);
  sd_bus_error_free(&error);
  // Checked before the result is looked at, because an error reply is a permitted answer but a
  // closed connection is not.
  fuzz::require(sd_bus_is_open(harness().bus()) > 0, "the helper dropped the connection of an admitted peer");
  // With an error there is no reply message to read, so only successful answers are compared.
  if (result >= 0) {
    checkReply(call.get(), reply);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzInput input(data, size);
  // Input that runs out ends the loop early, and an empty input makes no call at all; the counts
  // below are still checked.
  const std::size_t callCount = 1 + input.takeCount(3);
  for (std::size_t index = 0; index < callCount && !input.empty(); ++index) {
    sendCall(input);
  }
  // The frame answers before it uncounts the operation; wait for that, with a
  // bound that only a leaked count reaches.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (harness().lifetime().operationCount() != 0) {
    fuzz::require(std::chrono::steady_clock::now() < deadline, "an answered operation stays counted");
    std::this_thread::yield();
  }
  // The harness opens one connection and keeps it across inputs, so any other number means that a
  // call has changed the count.
  fuzz::require(harness().lifetime().connectionCount() == 1, "the connection count changed while it stayed open");
  return 0;
}
