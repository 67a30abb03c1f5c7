#pragma once

#include <cstdint>

namespace platform::ipc {

// What a peer had sent when its admission ended. The helper answers the
// authentication only after admission, so these bytes were sent before the
// peer could have had that answer: perhaps before its process exec'd the code
// that admission found (inbound_stream.h).

// The bytes queued on the socket now.
std::uint64_t queuedBytes(int socket);

// Whether the first `count` bytes queued on the socket, looked at without
// taking them, may come before the answer. The relay checks them again as it
// reads them; this lets the listener refuse such a peer before the delegate
// counts it.
bool mayComeBeforeTheAnswer(int socket, std::uint64_t count);

}  // namespace platform::ipc
