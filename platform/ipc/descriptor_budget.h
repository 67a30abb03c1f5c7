#pragma once

#include <cstddef>

namespace platform::ipc {

// Descriptors that one connection holds at most, in admission (socket,
// pidfd, the peer's executable, its /proc files, the trusted anchors) or
// served (socket, the bus's copy of it, the relay's pair, pidfd). Measured in
// docs/TRANSPORT.md, "Limits".
inline constexpr std::size_t kDescriptorsPerConnection = 8;

// Descriptors kept free for what admitted connections do: the one changing
// operation that runs at a time (polkit's bus connections, the files and
// folders it opens, the tool it starts) and accepting a connection only to
// close it.
inline constexpr std::size_t kDescriptorsForOperations = 32;

// How many connections fit in the process's descriptor limit beside what is
// open now and kDescriptorsForOperations, at kDescriptorsPerConnection each;
// limit: the soft RLIMIT_NOFILE.
std::size_t connectionsWithinDescriptorLimit();

}  // namespace platform::ipc
