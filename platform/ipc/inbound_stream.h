#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/ipc/authentication_exchange.h"
#include "platform/ipc/message_frames.h"

namespace platform::ipc {

// The longest authentication exchange a peer may send before its first
// message; real clients send about a hundred bytes.
inline constexpr std::uint64_t kMaximumAuthenticationLength = 4096;

// Everything a peer sends on one connection, followed from its first byte:
// the NUL byte, the authentication lines, then messages. It decides what
// may reach the bus library at all.
//
// The helper answers the authentication only after admission, so a message
// among the bytes already queued on the socket when admission ended
// (earlyBytes) was sent before the peer could have seen the answer: perhaps
// before the process exec'd the code that admission found. Those bytes may
// therefore hold only the NUL byte and AUTH, DATA, NEGOTIATE_UNIX_FD and
// BEGIN lines, and nothing after a BEGIN line. Clients that follow the
// exchange send their first message only after the answer, even when they
// send BEGIN early.
class InboundStream {
 public:
  explicit InboundStream(std::uint64_t earlyBytes) : earlyBytes_(earlyBytes) {}

  // Takes the next bytes the peer sent; false when the connection must be
  // refused, for the reasons above, for a line the exchange refuses, an
  // exchange longer than kMaximumAuthenticationLength, or a message that
  // MessageFrames refuses. Nothing of a refused chunk may reach the bus.
  bool follow(std::span<const std::byte> bytes);

 private:
  enum class Phase { greeting, lines, messages };

  bool takeAuthenticationByte(char byte);
  bool takeLine();

  const std::uint64_t earlyBytes_;
  std::uint64_t position_ = 0;  // bytes taken so far
  Phase phase_ = Phase::greeting;
  std::string line_;
  AuthenticationExchange exchange_;
  MessageFrames frames_;
};

}  // namespace platform::ipc
