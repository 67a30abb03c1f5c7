/*
 * Follows a peer's bytes through greeting, authentication lines and messages, keeping its place
 * between chunks of any size. Authentication is taken byte by byte until the exchange reports that
 * messages come next; the rest of that chunk and all later ones go to the frame checker.
 */
#include "platform/ipc/inbound_stream.h"

namespace platform::ipc {
namespace {

constexpr std::string_view kLineEnd = "\r\n";

bool mayComeEarly(AuthenticationExchange::Kind kind) { return kind != AuthenticationExchange::Kind::other; }

}  // namespace

bool InboundStream::follow(std::span<const std::byte> bytes) {
  while (!bytes.empty() && phase_ != Phase::messages) {
    if (!takeAuthenticationByte(static_cast<char>(bytes.front()))) {
      return false;
    }
    bytes = bytes.subspan(1);
  }
  // Adds message bytes only; authentication bytes were counted one by one.
  position_ += bytes.size();
  return frames_.follow(bytes);
}

bool InboundStream::takeAuthenticationByte(char byte) {
  ++position_;
  if (phase_ == Phase::greeting) {
    phase_ = Phase::lines;
    return byte == '\0';
  }
  // The greeting byte counts too, and the check also bounds line_.
  if (position_ > kMaximumAuthenticationLength) {
    return false;
  }
  line_ += byte;
  return !line_.ends_with(kLineEnd) || takeLine();
}

bool InboundStream::takeLine() {
  const std::string_view text = std::string_view(line_).substr(0, line_.size() - kLineEnd.size());
  // A line that starts within the early bytes counts as early even if its end came later.
  const std::uint64_t lineStart = position_ - line_.size();
  const AuthenticationExchange::Kind kind = AuthenticationExchange::kindOf(text);
  if (lineStart < earlyBytes_ && !mayComeEarly(kind)) {
    return false;
  }
  // After the NUL, "BEGIN\r\n" ends at position 8: 8 early bytes pass this test, 9 do not.
  if (kind == AuthenticationExchange::Kind::begin && position_ < earlyBytes_) {
    return false;  // bytes after BEGIN, sent before the answer
  }
  const AuthenticationExchange::Outcome outcome = exchange_.line(text);
  // Cleared only now because text points into line_.
  line_.clear();
  if (outcome == AuthenticationExchange::Outcome::messagesNext) {
    phase_ = Phase::messages;
  }
  return outcome != AuthenticationExchange::Outcome::refused;
}

}  // namespace platform::ipc
