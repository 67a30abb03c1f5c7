#pragma once

#include "helper/file_descriptor.h"

namespace platform::ipc {

// A second descriptor for what fd refers to, closed on exec so that no tool
// the helper starts inherits it. Throws PlatformError if none can be made.
helper::FileDescriptor closeOnExecCopy(int fd);

}  // namespace platform::ipc
