/*
 * Plays the client's part towards a floor: the constructor authenticates, and each call is then
 * written whole and its reply read to the last byte before the method returns, so one call is
 * outstanding at a time. The GetVersion message is built once and reused; an apply message is
 * built around its request.
 */
#include "bench/driver/framed_floor_connection.h"

#include <unistd.h>

#include <cstdint>
#include <stdexcept>

#include "bench/driver/raw_socket_exchange.h"
#include "bench/floors/dbus_framing.h"
#include "bench/floors/protocol_message_sizes.h"
#include "tests/support/raw_bus.h"

namespace bench {
namespace {

// A call whose header fields take `fieldsSize` bytes (left zero: the floors
// read only the fixed header) and whose body is `body`.
std::vector<unsigned char> framedCall(std::uint32_t fieldsSize, const std::vector<unsigned char>& body) {
  std::vector<unsigned char> call(dbusBodyOffset(fieldsSize));
  dbusWriteFixedHeader(call.data(), kDbusMethodCall, fieldsSize, static_cast<std::uint32_t>(body.size()), 1);
  call.insert(call.end(), body.begin(), body.end());
  return call;
}

void appendByteArray(std::vector<unsigned char>& body, const void* bytes, std::size_t size) {
  // D-Bus aligns an array's 32-bit length to 4 bytes: a body of 5 bytes is padded to 8 and grown
  // to 12, with the length written at offset 8.
  body.resize((body.size() + 3) / 4 * 4 + 4);
  dbusWriteUint32(body.data() + body.size() - 4, static_cast<std::uint32_t>(size));
  const auto* first = static_cast<const unsigned char*>(bytes);
  body.insert(body.end(), first, first + size);
}

}  // namespace

FramedFloorConnection::FramedFloorConnection(const std::string& socketPath)
    : socket_(test_support::connectToSocket(socketPath)), getVersionCall_(framedCall(kGetVersionCallFieldsSize, {})) {
  char answer[kServerAuthenticationSize];
  writeFully(socket_, kClientAuthentication, kClientAuthenticationSize);
  // Reading exactly the answer's size leaves the stream at the first byte of the next reply.
  readFully(socket_, answer, sizeof answer);
}

FramedFloorConnection::~FramedFloorConnection() { ::close(socket_); }

void FramedFloorConnection::getVersion() { callAndWaitForReply(getVersionCall_); }

void FramedFloorConnection::applyDisplayOverrides(const std::string& request) {
  std::vector<unsigned char> body;
  const unsigned char authorization[kAuthorizationSize] = {};
  appendByteArray(body, request.data(), request.size());
  appendByteArray(body, authorization, sizeof authorization);
  callAndWaitForReply(framedCall(kApplyCallFieldsSize, body));
}

void FramedFloorConnection::callAndWaitForReply(const std::vector<unsigned char>& call) {
  unsigned char reply[1024];
  writeFully(socket_, call.data(), call.size());
  readFully(socket_, reply, kDbusFixedHeaderSize);
  const std::size_t size = dbusMessageSize(reply);
  // The size is taken from the received header, so it is bounded before use: below the header size
  // the subtraction would wrap around, and above 1024 the read would overrun the buffer.
  if (size < kDbusFixedHeaderSize || size > sizeof reply) throw std::runtime_error("the floor's reply is malformed");
  readFully(socket_, reply + kDbusFixedHeaderSize, size - kDbusFixedHeaderSize);
}

}  // namespace bench
