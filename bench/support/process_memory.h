#pragma once

#include <sys/types.h>

namespace bench {

// What /proc/PID/status reports, in KiB: resident now (VmRSS), the part of it
// that is the process's own (RssAnon, the rest being pages of mapped files
// such as shared libraries), and the peak resident size since the process
// started (VmHWM).
struct ProcessMemory {
  long residentKiB = 0;
  long anonymousKiB = 0;
  long peakResidentKiB = 0;
};

// Throws std::runtime_error when the process cannot be read.
ProcessMemory readProcessMemory(pid_t pid);

}  // namespace bench
