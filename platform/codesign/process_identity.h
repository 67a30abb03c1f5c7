#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace codesign {

// The start time of a process (field 22 of /proc/<pid>/stat, in clock ticks
// since boot): with the pid it names one process for its whole life, as
// polkit expects. Nothing when the process is gone.
std::optional<std::uint64_t> processStartTime(pid_t pid);

// Whether the process that `pidfd` refers to has not been reaped yet.
bool pidfdProcessIsAlive(int pidfd);

}  // namespace codesign
