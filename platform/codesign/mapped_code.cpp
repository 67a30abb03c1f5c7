#include "platform/codesign/mapped_code.h"

#include <sys/sysmacros.h>

#include <cstdio>
#include <sstream>

#include "platform/codesign/process_identity.h"

namespace codesign {
namespace {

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

// Whether the path names the mapped file, and only root can have written
// that file or changed which file the path names.
bool isRootsProtectedFile(const Mapping& mapping) {
  for (std::size_t slash = 0; slash != std::string::npos; slash = mapping.path.find('/', slash + 1)) {
    if (!isProtectedFolder(slash == 0 ? "/" : mapping.path.substr(0, slash))) return false;
  }
  struct stat status {};
  return ::lstat(mapping.path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == 0 &&
         (status.st_mode & 022) == 0 && status.st_dev == mapping.device && status.st_ino == mapping.inode;
}

std::optional<std::string> refusalOf(const Mapping& mapping, const struct stat& executable) {
  if (!mapping.executable || mapping.path == "[vdso]" || mapping.path == "[vsyscall]") return std::nullopt;
  if (mapping.device == executable.st_dev && mapping.inode == executable.st_ino) return std::nullopt;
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

}  // namespace

std::optional<std::string> foreignCodeRefusal(int processFolder, const struct stat& executable) {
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

}  // namespace codesign
