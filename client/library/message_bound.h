#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/interface_methods.h"

namespace privileged_helper {

// The size of a changing call that carries a request and the 32-byte
// authorization (ApplyDisplayOverrides, RemoveColorSyncProfiles), as the bus
// library sends it: the fixed header, the header fields, the body.
std::uint64_t requestCallSize(const protocol::InterfaceMethod& method, std::size_t requestSize);

// Throws std::length_error, naming the helper's bound and the call's size,
// when the call would be larger than the helper takes: the helper refuses
// such a message at its header and closes the connection without an answer.
void refuseCallLargerThanTheHelperTakes(const protocol::InterfaceMethod& method, std::size_t requestSize);

}  // namespace privileged_helper
