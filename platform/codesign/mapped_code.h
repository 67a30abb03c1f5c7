#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

namespace platform::codesign {

// Why code other than the signed executable may run in the peer, if so.
// Every executable mapping of the process (its /proc/<pid>/maps, read
// through processFolder, its open /proc/<pid> folder) must be the signed
// executable (the file `executableStatus` describes, opened through
// /proc/<pid>/exe), the kernel's [vdso] or [vsyscall], or a file that only
// root can have written: a regular file owned by root and not writable by
// group or others, every folder on its path owned by root and either not
// writable by group or others or sticky (where no one but root can rename
// or remove root's entries). Executable memory that no such file backs
// (anonymous, a memfd, shared memory, a file removed since it was mapped)
// is refused.
std::optional<std::string> foreignCodeRefusal(int processFolder, const struct stat& executableStatus);

}  // namespace platform::codesign
