#include "platform/codesign/mapped_code.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <climits>

#include <cstdio>
#include <sstream>
#include <string_view>

#include "platform/codesign/process_identity.h"

namespace platform::codesign {
namespace {

struct SignedExecutable {
  const struct stat& status;
  std::string currentPath;
};

struct Mapping {
  bool executable = false;
  dev_t device = 0;
  ino_t inode = 0;
  std::string path;  // empty for anonymous memory
};

// One line of /proc/<pid>/maps: "start-end perms offset major:minor inode path".
std::optional<Mapping> parseMapping(const std::string& line) {
  char permissions[5] = {};
  unsigned major = 0;
  unsigned minor = 0;
  unsigned long inode = 0;
  int pathStart = 0;
  if (std::sscanf(line.c_str(), "%*x-%*x %4s %*x %x:%x %lu %n", permissions, &major, &minor, &inode, &pathStart) <
      4) {
    return std::nullopt;
  }
  Mapping mapping;
  mapping.executable = permissions[2] == 'x';
  mapping.device = ::makedev(major, minor);
  mapping.inode = inode;
  mapping.path = line.substr(static_cast<std::size_t>(pathStart));
  return mapping;
}

// A folder in which no one but root can add, rename or remove what root
// put there: root's, and either not writable by others or sticky.
bool isProtectedFolder(const std::string& folder) {
  struct stat status {};
  return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == 0 &&
         ((status.st_mode & 022) == 0 || (status.st_mode & S_ISVTX) != 0);
}

constexpr std::string_view kDeleted = " (deleted)";

// Both name a file by where it is now: the kernel follows renames, and a
// file removed since is named with kDeleted after its last path.
bool isCurrentPath(const std::string& path) { return !path.empty() && !path.ends_with(kDeleted); }

// Whether the file at the mapping's path (its current one) is a file only
// root can have written, in folders where only root can change which file
// the path names. The file found there must also have the mapping's device
// or its inode number, so that a path that names another file here than in
// the peer's view is refused: maps and stat report one of the two
// differently on stacked file systems (overlay: the lower layer's inode)
// and on btrfs subvolumes (the file system's device), never both.
bool isRootsProtectedFile(const Mapping& mapping) {
  if (!isCurrentPath(mapping.path)) return false;
  for (std::size_t slash = 0; slash != std::string::npos; slash = mapping.path.find('/', slash + 1)) {
    if (!isProtectedFolder(slash == 0 ? "/" : mapping.path.substr(0, slash))) return false;
  }
  struct stat status {};
  return ::lstat(mapping.path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0 &&
         (status.st_mode & 022) == 0 && (status.st_dev == mapping.device || status.st_ino == mapping.inode);
}

// The signed executable: the same file as the one opened, or the file at
// the executable's current path (for the same reason as above, maps and
// fstat may report an inode of a stacked file system differently).
bool isTheExecutable(const Mapping& mapping, const SignedExecutable& executable) {
  return (mapping.device == executable.status.st_dev && mapping.inode == executable.status.st_ino) ||
         (isCurrentPath(mapping.path) && mapping.path == executable.currentPath);
}

std::optional<std::string> refusalOf(const Mapping& mapping, const SignedExecutable& executable) {
  if (!mapping.executable || mapping.path == "[vdso]" || mapping.path == "[vsyscall]") return std::nullopt;
  if (isTheExecutable(mapping, executable)) return std::nullopt;
  if (mapping.path.empty() || mapping.path.front() != '/') {
    return "the peer runs code from memory that no file backs" +
           (mapping.path.empty() ? std::string() : " (" + mapping.path + ")");
  }
  if (mapping.path.starts_with("/memfd:")) return "the peer runs code from a memory file (" + mapping.path + ")";
  if (!isRootsProtectedFile(mapping)) {
    return "the peer runs code from " + mapping.path + ", which someone other than root could have written";
  }
  return std::nullopt;
}

// Where the peer's executable is now, as /proc/<pid>/exe names it.
std::string currentPathOfExecutable(int processFolder) {
  char path[PATH_MAX];
  const ssize_t length = ::readlinkat(processFolder, "exe", path, sizeof path);
  return length > 0 && static_cast<std::size_t>(length) < sizeof path ? std::string(path, static_cast<std::size_t>(length))
                                                                       : std::string();
}

}  // namespace

std::optional<std::string> foreignCodeRefusal(int processFolder, const struct stat& executableStatus) {
  const SignedExecutable executable{executableStatus, currentPathOfExecutable(processFolder)};
  const std::optional<std::string> maps = fileText(processFolder, "maps");
  if (!maps) return "the peer's memory map cannot be read";
  std::istringstream lines(*maps);
  for (std::string line; std::getline(lines, line);) {
    const std::optional<Mapping> mapping = parseMapping(line);
    if (!mapping) return "the peer's memory map cannot be read";
    if (std::optional<std::string> refusal = refusalOf(*mapping, executable)) return refusal;
  }
  return std::nullopt;
}

}  // namespace platform::codesign
