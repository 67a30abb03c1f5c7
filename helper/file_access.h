#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "helper/file_descriptor.h"
#include "helper/protocol_types.h"

namespace helper {

// Owner, group and permission bits that a written file gets.
struct FileAttributes {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t permissions = 0;
};

// A directory reached from "/" without following any symbolic link. Its
// operations work relative to the open directory, so a path component that is
// swapped for a link later cannot redirect them, and none of them follows a
// link: a link is an entry like any other. Failures throw PlatformError with
// the system's text and the path.
class OpenDirectory {
 public:
  OpenDirectory(FileDescriptor descriptor, std::string path);

  const std::string& path() const { return path_; }

  // The entries' names, hidden ones included, without "." and "..".
  std::vector<std::string> entryNames() const;
  // Whether anything (a link included) stands at the name.
  bool containsEntry(const std::string& name) const;
  // Whether the entry is a directory; throws when it cannot be examined.
  bool isDirectory(const std::string& name) const;
  // Removes the entry, a directory together with everything in it.
  void removeEntry(const std::string& name) const;
  // Replaces the entry with a file that holds exactly the bytes and the
  // attributes: both are set on a temporary file in this directory, which is
  // synced and then renamed over the entry, so a reader sees the old file or
  // the whole new one. On failure the entry stays as it was and no temporary
  // file is left.
  void writeFileAtomically(const std::string& name, ByteView bytes, const FileAttributes& attributes) const;
  // Opens the subdirectory, creating it (mode 0777 less the umask) when it is
  // missing. A link in its place is an error (ELOOP), never followed.
  OpenDirectory createSubdirectory(const std::string& name) const;
  // Opens the subdirectory; nothing there, or something that is not a
  // directory, gives std::nullopt. A link in its place is an error (ELOOP).
  std::optional<OpenDirectory> openExistingSubdirectory(const std::string& name) const;

 private:
  std::string entryPath(const std::string& name) const;

  FileDescriptor descriptor_;
  std::string path_;
};

// The file-system access of the changing operations (the service's file
// manager). Paths are absolute; every one is walked from "/" one component at
// a time without following links, and a link met among the directories of a
// path is an error (ELOOP), never followed.
class FileAccess {
 public:
  // True when anything, a link included, stands at the path.
  bool fileExists(const std::string& path) const;
  // Removes the item at the path, a directory together with everything in it;
  // fails when nothing is there.
  void removeItem(const std::string& path) const;
  // Creates the directory and every missing parent (mode 0777 less the umask);
  // an existing directory is fine. Returns it open.
  OpenDirectory createDirectory(const std::string& path) const;
  // Opens an existing directory.
  OpenDirectory openDirectory(const std::string& path) const;
  // Opens the directory if it exists: nothing there, or a file among the
  // components, gives std::nullopt (as fileExists says false).
  std::optional<OpenDirectory> openExistingDirectory(const std::string& path) const;
};

}  // namespace helper
