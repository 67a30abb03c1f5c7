#pragma once

#include <cstdint>

namespace protocol {

// What GetVersion answers; raised whenever a method or a request format changes.
inline constexpr std::int64_t kProtocolVersion = 6;

}  // namespace protocol
