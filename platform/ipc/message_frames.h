#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/message_size.h"

namespace platform::ipc {

// The largest message a peer may send, header included: room for the largest
// real override request, several displays each with a full-size EDID and
// mode list, four times over (docs/TRANSPORT.md). A larger one is refused at
// its header, before any of it is read into memory.
inline constexpr std::uint64_t kMaximumMessageSize = 4 * 1024 * 1024;

// Follows the messages a peer sends after the authentication, by the sizes
// that each one's fixed 16-byte header gives, as the bus library frames them.
class MessageFrames {
 public:
  // Takes the next bytes of the stream; false once a header names a byte
  // order that does not exist or a message larger than protocol::kMaximumMessageSize.
  bool follow(std::span<const std::byte> bytes);

 private:
  bool takeHeader();

  std::array<std::uint8_t, 16> header_{};
  std::size_t headerLength_ = 0;
  std::uint64_t restOfMessage_ = 0;  // bytes after the fixed header still to come
};

}  // namespace platform::ipc
