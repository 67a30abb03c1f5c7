#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace platform::codesign {

// The whole text of a file at path (relative to the folder descriptor, or
// AT_FDCWD), read through a descriptor that no child process inherits;
// nothing when it cannot be read. For the small files of /proc.
std::optional<std::string> fileText(int folder, const std::string& path);

// The start time of a process (field 22 of /proc/<pid>/stat, in clock ticks
// since boot): with the pid it names one process for its whole life, as
// polkit expects. Nothing when the process is gone.
std::optional<std::uint64_t> processStartTime(pid_t pid);

// Whether the process that `pidfd` refers to has not been reaped yet.
bool pidfdProcessIsAlive(int pidfd);

// One namespace, as /proc names it: the device and inode of
// /proc/<process>/ns/<kind>.
struct NamespaceIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const NamespaceIdentity&, const NamespaceIdentity&) = default;
};

// The namespace of `kind` ("user", "pid", ...) that `process` (a pid, or
// "self") belongs to; nothing when the process is gone.
std::optional<NamespaceIdentity> processNamespace(const std::string& process, const char* kind);

}  // namespace platform::codesign
