#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace protocol {

// Owned bytes, and a borrowed view of bytes that stays valid for one call.
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

}  // namespace protocol
