#pragma once

#include <cstddef>
#include <string>

namespace reliability {

// Load on the listener's limits from one process of the signed peer.

// Opens `count` connections, each authenticating and calling GetVersion, and
// waits up to five seconds for each answer. Prints "answered A closed C
// pending P", then keeps the connections open until standard input ends.
void holdConnections(const std::string& socketPath, int count);

// Opens `count` connections at once, each sending one ApplyDisplayOverrides
// message of `size` bytes, header included. Prints "answered A error E
// closed C" once every connection has been answered or closed.
void sendLargeMessages(const std::string& socketPath, int count, std::size_t size);

}  // namespace reliability
