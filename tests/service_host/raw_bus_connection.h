#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace service_host_test {

// A hand-made peer-to-peer bus connection on a plain socket, so that the
// test peer can send a complete method call through a socket it shares with
// a forked child (the bus library refuses to work after a fork).
class RawBusConnection {
 public:
  // Connects to socketPath and authenticates as the calling user. Throws
  // std::runtime_error.
  explicit RawBusConnection(const std::string& socketPath);
  ~RawBusConnection();

  int descriptor() const { return fd_; }

  // Sends one method call of the helper's protocol; body is already
  // marshalled for signature.
  void sendCall(const std::string& member, const std::string& signature, const std::vector<std::uint8_t>& body);
  // Reads one whole message; false when the helper closed the connection first.
  bool receiveMessage();

 private:
  int fd_ = -1;
  std::uint32_t nextSerial_ = 1;
};

// The body of ResetDisplayConfiguration(y clear_nvram, ay authorization).
std::vector<std::uint8_t> resetCallBody(std::uint8_t clearNVRAM);

}  // namespace service_host_test
