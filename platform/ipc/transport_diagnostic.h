#pragma once

#include <exception>
#include <string_view>

namespace platform::ipc {

// Writes "<failure>: <reason>" as one line to standard error, which the
// journal records. Only for failures of the machine, each listed in
// docs/TRANSPORT.md ("Logging"): nothing a peer does may write one, so that no
// stranger can fill the journal. Allocates nothing, since the failure may be a
// shortage of memory.
void reportTransportFailure(std::string_view failure, const std::exception& reason) noexcept;

}  // namespace platform::ipc
