#pragma once

#include <cstdint>

namespace protocol {

// The largest message a peer may send, header included: room for the largest
// real override request, several displays each with a full-size EDID and
// mode list, four times over (docs/TRANSPORT.md). The helper refuses a larger
// one at its header; the client refuses to send one.
inline constexpr std::uint64_t kMaximumMessageSize = 4 * 1024 * 1024;

}  // namespace protocol
