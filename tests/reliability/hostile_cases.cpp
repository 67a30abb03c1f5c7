#include "tests/reliability/hostile_cases.h"

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <stdexcept>

#include "protocol/bus_names.h"
#include "protocol/message_size.h"
#include "tests/support/raw_bus.h"

namespace reliability {
namespace {

using namespace test_support;

CallHeader serviceCall(const std::string& member, const std::string& signature) {
  return {protocol::kObjectPath, protocol::kInterfaceName, member, signature, 7};
}

Frame twoByteArrays(const Frame& request, const Frame& authorization) {
  Marshaller body;
  body.byteArray(request);
  body.byteArray(authorization);
  return body.bytes;
}

Frame text(const std::string& characters) { return Frame(characters.begin(), characters.end()); }

// A well-formed call whose fixed header is then altered at offset by value.
Frame alteredCall(std::size_t offset, std::uint8_t value) {
  Frame frame = methodCall(serviceCall("GetVersion", ""), {});
  frame.at(offset) = value;
  return frame;
}

Frame withBodyLength(Frame frame, std::uint32_t length) {
  for (int index = 0; index < 4; ++index) frame.at(4 + index) = static_cast<std::uint8_t>(length >> (8 * index));
  return frame;
}

// A message sent a piece at a time: `head`, then `fill` copies of one byte,
// then `tail`, so that no case holds a message of the bus's size in memory.
struct Message {
  Message(Frame whole) : head(std::move(whole)) {}  // most cases are one frame
  Message(Frame start, std::size_t fillLength, std::uint8_t filler, Frame end)
      : head(std::move(start)), fill(fillLength), fillByte(filler), tail(std::move(end)) {}

  Frame head;
  std::size_t fill = 0;
  std::uint8_t fillByte = 0;
  Frame tail;
};

// A call of `member` whose body is `prefix`, `fill` bytes of fillByte and `tail`.
Message filledCall(const std::string& member, const std::string& signature, const Frame& prefix, std::size_t fill,
                   std::uint8_t fillByte, const Frame& tail) {
  const Frame head = methodCall(serviceCall(member, signature), prefix);
  return {withBodyLength(head, static_cast<std::uint32_t>(prefix.size() + fill + tail.size())), fill, fillByte, tail};
}

// A call with two byte arrays: `length` bytes of '[' and 32 zero bytes.
Message twoArraysCall(const std::string& member, std::size_t length) {
  Marshaller prefix;
  prefix.uint32(static_cast<std::uint32_t>(length));
  Marshaller tail;
  tail.bytes.resize((4 - length % 4) % 4);  // the second array's length is aligned to 4 within the body
  tail.byteArray(Frame(32, 0));
  return filledCall(member, "ayay", prefix.bytes, length, '[', tail.bytes);
}

// ResetDisplayConfiguration(1) with an authorization of `length` zero bytes.
Message longAuthorizationCall(std::size_t length) {
  Marshaller prefix;
  prefix.byte(1);
  prefix.uint32(static_cast<std::uint32_t>(length));
  return filledCall("ResetDisplayConfiguration", "yay", prefix.bytes, length, 0, {});
}

// An override request whose whole message is `size` bytes, or the next size
// the marshalling allows.
Message requestOfMessageSize(std::size_t size) {
  const std::size_t empty = methodCall(serviceCall("ApplyDisplayOverrides", "ayay"), twoByteArrays({}, Frame(32, 0))).size();
  return twoArraysCall("ApplyDisplayOverrides", size - empty);
}

void sendMessage(int fd, const Message& message) {
  sendBytes(fd, message.head);
  const Frame chunk(64 * 1024, message.fillByte);
  for (std::size_t sent = 0; sent < message.fill; sent += chunk.size()) {
    sendBytes(fd, message.fill - sent >= chunk.size() ? chunk : Frame(chunk.begin(), chunk.begin() + (message.fill - sent)));
  }
  sendBytes(fd, message.tail);
}

struct HostileCase {
  bool authenticateFirst;
  std::function<Message()> message;
  bool closeWritingAfterwards = false;
};

const std::map<std::string, HostileCase>& hostileCases() {
  static const std::map<std::string, HostileCase> cases = {
      // Before the bus is up: nothing but the authentication exchange is read.
      {"garbage-before-authentication",
       {false, [] { return text(std::string("\x7f\x45LF\x02\x01 garbage\r\n\r\n", 16)); }}},
      {"authentication-without-nul", {false, [] { return text("AUTH EXTERNAL 30\r\n"); }}},
      {"unknown-authentication-mechanism",
       {false, [] { return text(std::string(1, '\0') + "AUTH KERBEROS_V9 00\r\nBEGIN\r\n"); }}},
      {"endless-authentication-line", {false, [] { return Frame(70000, 'A'); }}},
      // Frames the bus cannot read, after a proper authentication.
      {"wrong-byte-order-mark", {true, [] { return alteredCall(0, 'X'); }}},
      {"wrong-protocol-version", {true, [] { return alteredCall(3, 2); }}},
      {"unknown-message-type", {true, [] { return alteredCall(1, 9); }}},
      {"body-longer-than-the-bus-allows",
       {true, [] { return withBodyLength(methodCall(serviceCall("GetVersion", ""), {}), 0x7ffffff0); }}},
      {"header-fields-truncated",
       {true,
        [] {
          Frame frame = methodCall(serviceCall("GetVersion", ""), {});
          frame.resize(frame.size() - 5);
          return frame;
        },
        true}},
      {"signature-does-not-match-body",
       {true, [] { return methodCall(serviceCall("ApplyDisplayOverrides", "ayay"), Frame(3, 0xff)); }}},
      {"array-length-beyond-body",
       {true,
        [] {
          Marshaller body;
          body.uint32(0x00fffff0);
          body.uint32(0);
          return methodCall(serviceCall("ApplyDisplayOverrides", "ayay"), body.bytes);
        }}},
      {"invalid-signature-text",
       {true, [] { return methodCall(serviceCall("ApplyDisplayOverrides", "a{"), Frame(8, 0)); }}},
      // Well-formed calls the service does not offer in that form.
      {"wrong-argument-types",
       {true,
        [] {
          Marshaller body;
          body.string("request");
          body.string("authorization");
          return methodCall(serviceCall("ApplyDisplayOverrides", "ss"), body.bytes);
        }}},
      {"missing-arguments", {true, [] { return methodCall(serviceCall("ResetDisplayConfiguration", ""), {}); }}},
      {"extra-arguments",
       {true,
        [] {
          Marshaller body;
          body.byte(1);
          body.byteArray(Frame(32, 0));
          body.uint32(5);
          return methodCall(serviceCall("ResetDisplayConfiguration", "yayu"), body.bytes);
        }}},
      {"unknown-method", {true, [] { return methodCall(serviceCall("Frobnicate", ""), {}); }}},
      {"unknown-interface",
       {true,
        [] {
          return methodCall({protocol::kObjectPath, "org.example.Unknown", "GetVersion", "", 7}, {});
        }}},
      {"unknown-object",
       {true,
        [] {
          return methodCall({"/Elsewhere", protocol::kInterfaceName, "GetVersion", "", 7}, {});
        }}},
      // Messages up to the helper's limit, and just past it.
      {"request-at-the-message-limit", {true, [] { return requestOfMessageSize(protocol::kMaximumMessageSize); }}},
      {"request-just-past-the-message-limit",
       {true, [] { return requestOfMessageSize(protocol::kMaximumMessageSize + 1); }}},
      // Arrays up to the bus limit, and past it.
      {"request-array-at-the-bus-limit", {true, [] { return twoArraysCall("ApplyDisplayOverrides", kBusArrayLimit); }}},
      {"request-array-past-the-bus-limit",
       {true, [] { return twoArraysCall("RemoveColorSyncProfiles", kBusArrayLimit + 1); }}},
      {"authorization-array-at-the-bus-limit", {true, [] { return longAuthorizationCall(kBusArrayLimit); }}},
  };
  return cases;
}

}  // namespace

std::vector<std::string> hostileCaseNames() {
  std::vector<std::string> names;
  for (const auto& [name, unused] : hostileCases()) names.push_back(name);
  return names;
}

std::string runHostileCase(const std::string& socketPath, const std::string& caseName) {
  const auto found = hostileCases().find(caseName);
  if (found == hostileCases().end()) throw std::runtime_error("no hostile case " + caseName);
  const HostileCase& hostileCase = found->second;
  const int fd = connectToSocket(socketPath);
  Answer answer = Answer::closed;
  try {
    if (hostileCase.authenticateFirst) authenticate(fd);
    sendMessage(fd, hostileCase.message());
    if (hostileCase.closeWritingAfterwards) {
      ::shutdown(fd, SHUT_WR);
    } else if (hostileCase.authenticateFirst) {
      // A message the bus passes over without a word is followed by one it
      // must answer, so that no case waits for ever.
      sendBytes(fd, methodCall(serviceCall("GetVersion", ""), {}));
    }
    // Before authentication the bus answers in lines, not messages.
    answer = hostileCase.authenticateFirst ? readAnswer(fd) : readAuthenticationAnswer(fd);
  } catch (const std::exception&) {
    answer = Answer::closed;  // the helper closed the connection while we were still sending
  }
  ::close(fd);
  return describe(answer);
}

}  // namespace reliability
