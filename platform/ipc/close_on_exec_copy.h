#pragma once

#include "platform/ipc/unique_fd.h"

namespace platform::ipc {

// A second descriptor for what fd refers to, closed on exec so that no tool
// the helper starts inherits it. Throws PlatformError if none can be made.
UniqueFd closeOnExecCopy(int fd);

}  // namespace platform::ipc
