#pragma once

#include <sys/types.h>

namespace bench {

// A process's memory, in KiB. From /proc/PID/status: resident now (VmRSS)
// and the peak resident size since the process started (VmHWM). From
// /proc/PID/smaps_rollup: its proportional set size (Pss: its private pages
// plus its share of the pages it shares, such as those of shared libraries)
// and its unique set size (USS: the pages only it maps, private clean and
// dirty), which is what ending it would free.
struct ProcessMemory {
  long residentKiB = 0;
  long peakResidentKiB = 0;
  long proportionalKiB = 0;
  long uniqueKiB = 0;
};

// Throws std::runtime_error when the process cannot be read.
ProcessMemory readProcessMemory(pid_t pid);

}  // namespace bench
