/*
 * Speaks the client side of the D-Bus wire protocol with plain socket calls. A connection starts
 * with a text handshake in authenticate(); after it, methodCall() builds binary messages through
 * Marshaller, the send functions push them out whole, and readAnswer() reads messages until a
 * reply or the end of the stream. Failed system calls become exceptions with the errno text, while
 * a stream that ends during a read is reported as a value. Reads block with no time limit of their
 * own.
 */
#include "tests/support/raw_bus.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "protocol/bus_names.h"

namespace test_support {
namespace {

// Reads errno, so a caller must get here before another call can change it.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// false at the end of the stream (or a reset) before count bytes came.
bool receiveExactly(int fd, std::uint8_t* buffer, std::size_t count) {
  while (count > 0) {
    const ssize_t received = ::recv(fd, buffer, count, 0);
    // A peer that closes with data still unread makes recv() report ECONNRESET instead of 0, so
    // both count as the end.
    if (received == 0 || (received < 0 && errno == ECONNRESET)) return false;
    if (received < 0) {
      if (errno == EINTR) continue;
      fail("recv");
    }
    buffer += received;
    count -= static_cast<std::size_t>(received);
  }
  return true;
}

// Assembled byte by byte, so host byte order and alignment do not matter: 10 01 00 00 (hex) gives
// 16 + 256 = 272.
std::uint32_t littleEndian32(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

// Encodes the ASCII digits, not the number: 1000 becomes "31303030", the form in which EXTERNAL
// names a user.
std::string hexOfDecimal(unsigned value) {
  std::string hex;
  for (const char digit : std::to_string(value)) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(digit));
    hex += pair;
  }
  return hex;
}

}  // namespace

int connectToSocket(const std::string& path, bool inheritable) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | (inheritable ? 0 : SOCK_CLOEXEC), 0);
  if (fd < 0) fail("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // close() may overwrite errno, and fail() has to report the error of connect().
    const int error = errno;
    ::close(fd);
    errno = error;
    fail("connect " + path);
  }
  return fd;
}

void sendBytes(int fd, const Frame& bytes) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer an EPIPE error, and so an exception, instead of a SIGPIPE
    // that would end the test process. A short send only advances the offset.
    const ssize_t sent = ::send(fd, bytes.data() + offset, bytes.size() - offset, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      fail("send");
    }
    offset += static_cast<std::size_t>(sent);
  }
}

void sendBytesWithControl(int fd, const Frame& bytes, int type, const void* data, std::size_t size) {
  // CMSG_SPACE counts the padding after the data, CMSG_LEN below does not: for one 4-byte
  // descriptor on 64-bit Linux they are 24 and 20.
  std::vector<std::uint8_t> control(CMSG_SPACE(size));
  iovec vector{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  msghdr message{};
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control.data();
  message.msg_controllen = control.size();
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = type;
  header->cmsg_len = CMSG_LEN(size);
  std::memcpy(CMSG_DATA(header), data, size);
  ssize_t sent = -1;
  while ((sent = ::sendmsg(fd, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (sent < 0) fail("sendmsg");
  // The control message went out with the first bytes. What a short send left over follows as
  // plain data, so descriptors are not passed twice.
  sendBytes(fd, Frame(bytes.begin() + sent, bytes.end()));
}

void sendBytesWithDescriptors(int fd, const Frame& bytes, const std::vector<int>& descriptors) {
  sendBytesWithControl(fd, bytes, SCM_RIGHTS, descriptors.data(), sizeof(int) * descriptors.size());
}

namespace {

// One line of the authentication exchange; "" when the stream ended first.
std::string receiveAuthenticationLine(int fd) {
  // Read one byte at a time so that nothing after the newline is taken from the socket. The "\r"
  // before it stays in the line, and the size limit stops a peer that sends no newline.
  std::string line;
  std::uint8_t character = 0;
  while (line.size() < 4096 && receiveExactly(fd, &character, 1) && character != '\n') line += static_cast<char>(character);
  return line;
}

}  // namespace

Frame authenticationRequest() {
  // The zero byte is added as a string of length 1, since a literal starting with "\0" would
  // convert to an empty string.
  const std::string greeting = std::string(1, '\0') + "AUTH EXTERNAL " + hexOfDecimal(::getuid()) + "\r\n";
  return Frame(greeting.begin(), greeting.end());
}

void authenticate(int fd) {
  sendBytes(fd, authenticationRequest());
  const std::string line = receiveAuthenticationLine(fd);
  // An empty line, from a stream that ended, is refused here too. BEGIN may only follow an OK, as
  // it switches the peer from text lines to messages.
  if (line.rfind("OK ", 0) != 0) throw std::runtime_error("authentication refused: " + line);
  const std::string begin = "BEGIN\r\n";
  sendBytes(fd, Frame(begin.begin(), begin.end()));
}

// Counts from the start of this buffer, so a piece marshalled separately stays aligned only if it
// is later placed at a multiple of 8.
void Marshaller::align(std::size_t boundary) {
  while (bytes.size() % boundary != 0) bytes.push_back(0);
}

void Marshaller::byte(std::uint8_t value) { bytes.push_back(value); }

void Marshaller::uint32(std::uint32_t value) {
  align(4);
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// The length leaves out the closing zero byte: "ab" becomes 02 00 00 00 61 62 00.
void Marshaller::string(const std::string& text) {
  uint32(static_cast<std::uint32_t>(text.size()));
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
}

// Unlike string(), the length is a single byte and needs no alignment, so the text may have at
// most 255 characters.
void Marshaller::signature(const std::string& text) {
  byte(static_cast<std::uint8_t>(text.size()));
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
}

void Marshaller::byteArray(const Frame& data) {
  uint32(static_cast<std::uint32_t>(data.size()));
  bytes.insert(bytes.end(), data.begin(), data.end());
}

// A field is a struct, hence the alignment to 8, of a code and a variant. Object paths are
// marshalled like strings, so only type 'g' needs a branch.
void Marshaller::headerField(std::uint8_t code, char type, const std::string& value) {
  align(8);
  byte(code);
  signature(std::string(1, type));
  if (type == 'g') {
    signature(value);
  } else {
    string(value);
  }
}

Frame methodCall(const CallHeader& header, const Frame& body) {
  Marshaller message;
  message.byte('l');
  message.byte(1);  // method call
  message.byte(0);
  message.byte(1);  // protocol version
  message.uint32(static_cast<std::uint32_t>(body.size()));
  message.uint32(header.serial);
  // Marshalled apart because their length goes first. The bytes before them add up to 4 + 4 + 4 +
  // 4 = 16, a multiple of 8, so their alignment still holds after the copy.
  Marshaller fields;
  fields.headerField(1, 'o', header.path);
  if (!header.interface.empty()) fields.headerField(2, 's', header.interface);
  fields.headerField(3, 's', header.member);
  if (!header.signature.empty()) fields.headerField(8, 'g', header.signature);
  message.uint32(static_cast<std::uint32_t>(fields.bytes.size()));
  message.bytes.insert(message.bytes.end(), fields.bytes.begin(), fields.bytes.end());
  // The body starts at a multiple of 8; this padding is counted in neither of the two lengths.
  message.align(8);
  message.bytes.insert(message.bytes.end(), body.begin(), body.end());
  return message.bytes;
}

Frame resetCallBody(std::uint8_t clearNVRAM) {
  Marshaller body;
  body.byte(clearNVRAM);
  // Its length is aligned to 4, so the body has 1 + 3 + 4 + 32 = 40 bytes.
  body.byteArray(Frame(32, 0));
  return body.bytes;
}

Answer readAnswer(int fd) {
  for (;;) {
    std::uint8_t fixed[16];
    if (!receiveExactly(fd, fixed, sizeof fixed)) return Answer::closed;
    const std::uint32_t bodyLength = littleEndian32(fixed + 4);
    const std::uint32_t fieldsLength = littleEndian32(fixed + 12);
    // The fields are padded to 8 before the body: 61 bytes of fields and 4 of body leave (61 + 7)
    // / 8 * 8 + 4 = 68 to read. They are read for skipped messages too, so that the next round
    // starts at a message.
    const std::size_t rest = (fieldsLength + 7) / 8 * 8 + bodyLength;
    Frame remainder(rest);
    if (!receiveExactly(fd, remainder.data(), rest)) return Answer::closed;
    if (fixed[1] == 2) return Answer::methodReturn;
    if (fixed[1] == 3) return Answer::error;
  }
}

Answer readAuthenticationAnswer(int fd) {
  const std::string line = receiveAuthenticationLine(fd);
  if (line.empty()) return Answer::closed;
  if (line.rfind("REJECTED", 0) == 0 || line.rfind("ERROR", 0) == 0) return Answer::rejected;
  // Whatever is neither a refusal nor empty counts as accepted, without a check for "OK".
  return Answer::methodReturn;
}

const char* describe(Answer answer) {
  switch (answer) {
    case Answer::methodReturn:
      return "answered";
    case Answer::error:
      return "error";
    case Answer::rejected:
      return "rejected";
    case Answer::closed:
      break;
  }
  return "closed";
}

RawBusConnection::RawBusConnection(const std::string& socketPath) : fd_(connectToSocket(socketPath)) {
  // The destructor does not run when the constructor throws, so the descriptor has to be closed
  // here.
  try {
    authenticate(fd_);
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

RawBusConnection::~RawBusConnection() { ::close(fd_); }

void RawBusConnection::sendCall(const std::string& member, const std::string& signature, const Frame& body,
                                const std::vector<int>& descriptors) {
  // Serials start at 1 because D-Bus does not allow 0.
  const Frame call =
      methodCall({protocol::kObjectPath, protocol::kInterfaceName, member, signature, nextSerial_++}, body);
  if (descriptors.empty()) {
    sendBytes(fd_, call);
  } else {
    sendBytesWithDescriptors(fd_, call, descriptors);
  }
}

}  // namespace test_support
