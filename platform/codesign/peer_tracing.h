#pragma once

#include <optional>
#include <string>

namespace platform::codesign {

// Why no process but the peer itself may be trusted to control it, if so:
// the process is still dumpable (any process of its user could attach to it
// with ptrace, now or later), or one of its threads is being traced.
// processFolder is the peer's /proc/<pid> folder, open: it stays bound to
// that process even if the pid is reused. A peer running as root is
// dumpable or not alike to this check: only root could attach to it.
std::optional<std::string> peerTracingRefusal(int processFolder);

}  // namespace platform::codesign
