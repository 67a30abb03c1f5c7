/*
 * Opens and lists directories relative to a descriptor already held, so that a caller can go down
 * one component at a time. The two calls report failure as an errno value, which fileFailure can
 * turn into a PlatformError.
 */
#include "helper/directory_descriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

namespace helper {
namespace {

bool isSymbolicLink(int directory, const std::string& name) {
  struct stat status {};
  return ::fstatat(directory, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

}  // namespace

PlatformError fileFailure(const std::string& what, const std::string& path, int error) {
  return PlatformError::fromErrno(what + " \"" + path + "\"", error);
}

int openChildDirectory(int directory, const std::string& name, FileDescriptor& child) {
  const int descriptor = ::openat(directory, name.c_str(), kDirectoryFlags);
  if (descriptor >= 0) {
    child = FileDescriptor(descriptor);
    return 0;
  }
  // O_NOFOLLOW with O_DIRECTORY makes the kernel say ENOTDIR for a link.
  const int error = errno;
  // A plain file gives ENOTDIR as well, so the entry itself is examined to tell the two apart;
  // error was saved before that call could change errno.
  return error == ENOTDIR && isSymbolicLink(directory, name) ? ELOOP : error;
}

int listEntryNames(int directory, std::vector<std::string>& names) {
  // The listing reads through a descriptor of its own, which closedir closes.
  const int copy = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* stream = copy < 0 ? nullptr : ::fdopendir(copy);
  if (stream == nullptr) {
    // Saved before close can overwrite it. Here copy still needs closing, as no stream has taken
    // it over.
    const int error = errno;
    if (copy >= 0) {
      ::close(copy);
    }
    return error;
  }
  // readdir returns null both at the end and on failure, and errno alone tells which.
  errno = 0;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") {
      names.emplace_back(name);
    }
  }
  const int error = errno;
  ::closedir(stream);
  return error;
}

}  // namespace helper
