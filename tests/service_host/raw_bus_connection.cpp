/*
 * Speaks just enough D-Bus over a plain Unix socket to authenticate, send method calls and tell
 * whether a message came back. The constructor finishes the whole text exchange, so sendCall and
 * receiveMessage deal in binary messages only. Calls are built in a Marshaller, whose padding
 * counts from the start of its own buffer. Messages received are read to their end and dropped,
 * which leaves the stream at the next header.
 */
#include "tests/service_host/raw_bus_connection.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/ipc/bus_names.h"

namespace service_host_test {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Little-endian D-Bus marshalling, just what a method call needs.
class Marshaller {
 public:
  void align(std::size_t boundary) {
    while (bytes.size() % boundary != 0) bytes.push_back(0);
  }
  void byte(std::uint8_t value) { bytes.push_back(value); }
  void uint32(std::uint32_t value) {
    align(4);
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
  // The length leaves out the closing NUL; a signature does the same but has a length of one byte.
  void string(const std::string& text) {
    uint32(static_cast<std::uint32_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  }
  void signature(const std::string& text) {
    byte(static_cast<std::uint8_t>(text.size()));
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
  }
  // A field is a structure, aligned to 8: its code, then a variant. Code, length 1, type and NUL
  // take four bytes, so a string's length follows without padding.
  void headerField(std::uint8_t code, char type, const std::string& value) {
    align(8);
    byte(code);
    signature(std::string(1, type));
    if (type == 'g') {
      signature(value);
    } else {
      string(value);
    }
  }

  std::vector<std::uint8_t> bytes;
};

void writeAll(int fd, const void* data, std::size_t size) {
  const auto* cursor = static_cast<const std::uint8_t*>(data);
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error that is thrown, where SIGPIPE would end the process.
    const ssize_t written = ::send(fd, cursor, size, MSG_NOSIGNAL);
    if (written < 0) fail("send");
    cursor += written;
    size -= static_cast<std::size_t>(written);
  }
}

std::string readLine(int fd) {
  std::string line;
  char character = 0;
  while (line.size() < 4096) {
    // Reads one byte at a time so that nothing after the newline is taken from the stream.
    if (::recv(fd, &character, 1, 0) != 1) fail("reading the authentication answer");
    if (character == '\n') return line;
    line += character;
  }
  throw std::runtime_error("authentication answer too long");
}

}  // namespace

RawBusConnection::RawBusConnection(const std::string& socketPath) {
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) fail("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("connect");
  // EXTERNAL wants the decimal user ID with each digit as hexadecimal ASCII: user 1000 becomes
  // 31303030.
  std::string uidHex;
  for (const char digit : std::to_string(::getuid())) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(digit));
    uidHex += pair;
  }
  // The protocol opens with a NUL byte, which a plain literal could not carry into the string.
  const std::string greeting = std::string(1, '\0') + "AUTH EXTERNAL " + uidHex + "\r\n";
  writeAll(fd_, greeting.data(), greeting.size());
  if (readLine(fd_).rfind("OK ", 0) != 0) throw std::runtime_error("authentication refused");
  writeAll(fd_, "BEGIN\r\n", 7);
}

RawBusConnection::~RawBusConnection() { ::close(fd_); }

void RawBusConnection::sendCall(const std::string& member, const std::string& signature,
                                const std::vector<std::uint8_t>& body) {
  Marshaller message;
  message.byte('l');
  message.byte(1);  // method call
  message.byte(0);
  message.byte(1);  // protocol version
  message.uint32(static_cast<std::uint32_t>(body.size()));
  // Starts at 1, as D-Bus does not allow the serial 0.
  message.uint32(nextSerial_++);
  // A buffer of its own gives the length before the fields are written. Its padding stays right
  // because the fields land at offset 16, a multiple of 8.
  Marshaller fields;
  fields.headerField(1, 'o', platform::ipc::kObjectPath);
  fields.headerField(2, 's', platform::ipc::kInterfaceName);
  fields.headerField(3, 's', member);
  if (!signature.empty()) fields.headerField(8, 'g', signature);
  // The length excludes the padding before the body, which the second align adds.
  message.uint32(static_cast<std::uint32_t>(fields.bytes.size()));
  message.align(8);
  message.bytes.insert(message.bytes.end(), fields.bytes.begin(), fields.bytes.end());
  message.align(8);
  message.bytes.insert(message.bytes.end(), body.begin(), body.end());
  writeAll(fd_, message.bytes.data(), message.bytes.size());
}

bool RawBusConnection::receiveMessage() {
  const auto readExactly = [this](std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t count = ::recv(fd_, bytes.data() + done, size - done, 0);
      // The end of the stream and an error both give an empty vector, even after part of the data.
      if (count <= 0) return std::vector<std::uint8_t>();
      done += static_cast<std::size_t>(count);
    }
    return bytes;
  };
  const std::vector<std::uint8_t> header = readExactly(16);
  if (header.empty()) return false;
  const auto uint32At = [&](std::size_t offset) {
    return static_cast<std::uint32_t>(header[offset] | header[offset + 1] << 8 | header[offset + 2] << 16 |
                                      header[offset + 3] << 24);
  };
  // The header gives the unpadded length, so 61 bytes of fields occupy 64.
  const std::size_t fieldsSize = (uint32At(12) + 7u) / 8u * 8u;
  const std::size_t rest = fieldsSize + uint32At(4);
  // Nothing left to read is tested first, since readExactly(0) is empty too and would look like a
  // closed connection.
  return rest == 0 || !readExactly(rest).empty();
}

std::vector<std::uint8_t> resetCallBody(std::uint8_t clearNVRAM) {
  Marshaller body;
  body.byte(clearNVRAM);
  // The array's length is aligned to 4, so three bytes of padding follow the first byte and the
  // body comes to 1 + 3 + 4 + 32 = 40 bytes.
  body.uint32(32);
  body.bytes.resize(body.bytes.size() + 32, 0);
  return body.bytes;
}

}  // namespace service_host_test
