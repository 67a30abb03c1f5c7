#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

using Frame = std::vector<std::uint8_t>;

// A peer-to-peer bus connection spoken by hand on a plain socket, so that a
// test can send bytes no bus library would send, or send through a socket
// shared across fork and exec. Throws std::runtime_error.

// Connects to the socket; inheritable across exec when asked.
int connectToSocket(const std::string& path, bool inheritable = false);

// The client's first authentication line, naming the calling user:
// "\0AUTH EXTERNAL <hex>\r\n".
Frame authenticationRequest();

// The client side of the authentication, as the calling user.
void authenticate(int fd);

void sendBytes(int fd, const Frame& bytes);
// The same with one control message of level SOL_SOCKET and type `type`
// (SCM_RIGHTS, SCM_CREDENTIALS) passed along with the first bytes.
void sendBytesWithControl(int fd, const Frame& bytes, int type, const void* data, std::size_t size);
// Descriptors passed along with the first bytes (SCM_RIGHTS, at most 253).
void sendBytesWithDescriptors(int fd, const Frame& bytes, const std::vector<int>& descriptors);

// Little-endian marshalling of what the tests send.
class Marshaller {
 public:
  void align(std::size_t boundary);
  void byte(std::uint8_t value);
  void uint32(std::uint32_t value);
  void string(const std::string& text);
  void signature(const std::string& text);
  void byteArray(const Frame& bytes);
  void headerField(std::uint8_t code, char type, const std::string& value);

  Frame bytes;
};

struct CallHeader {
  std::string path;
  std::string interface;
  std::string member;
  std::string signature;  // of the body; empty for none
  std::uint32_t serial = 1;
};

// A whole method call message with an already marshalled body.
Frame methodCall(const CallHeader& header, const Frame& body);

// The body of ResetDisplayConfiguration(y clear_nvram, ay authorization) with
// 32 zero bytes of authorization.
Frame resetCallBody(std::uint8_t clearNVRAM);

enum class Answer { methodReturn, error, rejected, closed };

// Reads one whole message (or the end of the stream) and says what it was;
// signals and other messages are skipped.
Answer readAnswer(int fd);
// Reads the bus's reply line to an authentication attempt: a REJECTED or
// ERROR line is a refusal.
Answer readAuthenticationAnswer(int fd);

const char* describe(Answer answer);

// A connection of its own to the helper's socket, authenticated; closed when
// dropped.
class RawBusConnection {
 public:
  explicit RawBusConnection(const std::string& socketPath);
  ~RawBusConnection();
  RawBusConnection(const RawBusConnection&) = delete;
  RawBusConnection& operator=(const RawBusConnection&) = delete;

  int descriptor() const { return fd_; }
  // Sends a call of the helper's interface on its object, with an already
  // marshalled body and any descriptors passed along; each call gets the
  // next serial.
  void sendCall(const std::string& member, const std::string& signature, const Frame& body,
                const std::vector<int>& descriptors = {});

 private:
  int fd_ = -1;
  std::uint32_t nextSerial_ = 1;
};

}  // namespace test_support
