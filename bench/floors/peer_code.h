/* What the helper requires of an admitted peer besides its signature: not
 * dumpable, no thread traced, and no executable mapping but its executable,
 * the kernel's [vdso] and [vsyscall], and root's files that only root can
 * write, in folders only root can change (or sticky ones of root's). */
#ifndef BENCH_FLOORS_PEER_CODE_H
#define BENCH_FLOORS_PEER_CODE_H

#include <sys/types.h>

/* 1 when the process whose /proc/PID folder is open as `processFolder` runs
 * only such code and no other process can change that; `executable` is its
 * executable, open. */
int runsOnlySignedCode(int processFolder, int executable);

#endif
