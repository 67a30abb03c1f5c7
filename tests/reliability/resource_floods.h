#pragma once

#include <cstddef>
#include <string>

namespace reliability {

// Peers that flood what the helper holds (docs/TRANSPORT.md, "Limits"), and
// the calls that show whether an admitted client is still served meanwhile.

// Keeps up to `connections` connections pending on the socket, each
// connected again as soon as the helper closes it, and one that the full
// backlog refuses tried again a millisecond later, until standard input
// ends. Prints "flooding" once all have been connected or the backlog was
// full, and at the end "connected N refused by the full backlog F".
void floodBacklog(const std::string& socketPath, int connections);

// Connects `calls` times one after another through the client library,
// calling GetVersion on each connection. Prints "answered A failed F", then
// the slowest connect-and-call in milliseconds ("slowest MS"), then each
// failure's reason on a line of its own.
void timeVersionCalls(const std::string& socketPath, int calls);

// On `connections` connections at once, keeps calling GetVersion with 253
// descriptors passed along each call (connecting again whenever the helper
// closes a connection), until standard input ends. Prints "flooding" once
// each connection has sent its first call, and at the end "answered A
// closed C".
void floodDescriptors(const std::string& socketPath, int connections);

// Sends GetVersion and GetExecutableIdentity calls on one connection, `bytes`
// in all, and never reads a reply; stops early when the helper takes nothing
// for two seconds. Prints "sent N", then keeps the connection until standard
// input ends.
void sendCallsWithoutReading(const std::string& socketPath, std::size_t bytes);

}  // namespace reliability
