/*
 * Works on files and directories through open descriptors instead of repeated path lookups.
 * FileAccess takes absolute paths and walks them from "/" one component at a time; the resulting
 * OpenDirectory acts on its entries relative to its descriptor and keeps the path for messages.
 * The internal helpers hand back errno values, which the public methods turn into exceptions or,
 * where absence is acceptable, into an empty result.
 */
#include "helper/file_access.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <span>

#include "helper/directory_descriptor.h"
#include "helper/file_path.h"
#include "helper/protocol_types.h"
#include "helper/tree_removal.h"

namespace helper {
namespace {

// Bounds the search for an unused temporary name.
constexpr int kTemporaryFileAttempts = 100;

// As openChildDirectory, creating the subdirectory first when it is missing.
int createChildDirectory(int directory, const std::string& name, FileDescriptor& child) {
  const int error = openChildDirectory(directory, name, child);
  if (error != ENOENT) {
    return error;
  }
  // EEXIST is accepted because another process may create the directory between the two calls.
  // Opening it afterwards still goes through openChildDirectory, which decides whether the entry
  // is usable. The mode 0777 is narrowed by the process's umask.
  return ::mkdirat(directory, name.c_str(), 0777) == 0 || errno == EEXIST ? openChildDirectory(directory, name, child)
                                                                          : errno;
}

// The helper's service unit makes the whole tree read-only but for the
// paths the helper writes; a folder that cannot be made there lies outside
// them (a missing /Library, say), which the plain "Read-only file system"
// would blame on the disk.
PlatformError directoryCreationFailure(const std::string& path, int error) {
  PlatformError failure = fileFailure("Cannot create the directory", path, error);
  if (error != EROFS) {
    return failure;
  }
  // EROFS alone gets the longer explanation; other errors keep the plain message.
  return PlatformError(std::string(failure.what()) +
                       " (the folder lies outside the paths that the helper's service may write)");
}

// Where a walk through directories ended: error 0 with the last directory
// open, or the errno with `reached` naming the component where it stopped.
struct DirectoryWalk {
  int error = 0;
  FileDescriptor directory;
  std::string reached;
};

// Walks from "/" through the components, creating missing ones when asked.
// The result is returned whole rather than through out-parameters: GCC 12 at
// -O3 reports a false -Wrestrict for a literal assigned to a string reference.
DirectoryWalk walkDirectories(std::span<const std::string> components, bool createMissing) {
  FileDescriptor root(::open("/", kDirectoryFlags));
  if (!root.isOpen()) {
    return {errno, FileDescriptor(), "/"};
  }
  DirectoryWalk walk{0, std::move(root), "/"};
  for (const auto& component : components) {
    // Set before the attempt, so that a failure names the component at fault. If "b" is missing in
    // "/a/b/c", this ends as "/a/b" while the directory is still "/a".
    walk.reached = appendingPathComponent(walk.reached, component);
    FileDescriptor child;
    walk.error = createMissing ? createChildDirectory(walk.directory.get(), component, child)
                               : openChildDirectory(walk.directory.get(), component, child);
    if (walk.error != 0) {
      return walk;
    }
    walk.directory = std::move(child);
  }
  // With no components the loop does not run and the result is "/" itself.
  return walk;
}

// An entry and the components leading to it: "/a/b/c" splits into the parent "a", "b" and the name
// "c".
struct ParentAndName {
  std::vector<std::string> parent;
  std::string name;
};

std::vector<std::string> absolutePathComponents(const std::string& path) {
  // Walks start at "/", so without this check a relative path would silently be taken as an
  // absolute one.
  if (!path.starts_with('/')) {
    throw fileFailure("Cannot use the relative path", path, EINVAL);
  }
  return pathComponents(path);
}

ParentAndName splitLastComponent(const std::string& path) {
  auto components = absolutePathComponents(path);
  // A path without components names no entry inside a parent, so there is nothing to split off.
  if (components.empty()) {
    throw fileFailure("Cannot use the path", path, EINVAL);
  }
  std::string name = std::move(components.back());
  components.pop_back();
  return {std::move(components), std::move(name)};
}

std::string randomSuffix() {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[8];
  // A short read counts as failure too, since the remaining bytes would be uninitialized.
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    throw PlatformError::fromErrno("Cannot read random bytes", errno);
  }
  std::string suffix;
  for (const unsigned char byte : random) {
    // Maps each byte to one of 62 characters: 200 % 62 is 14, which gives "O". A repeated suffix
    // does no harm, because the file is opened with O_EXCL.
    suffix += kAlphabet[byte % kAlphabet.size()];
  }
  return suffix;
}

void writeAll(int file, ByteView bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(file, bytes.data(), bytes.size());
    // Interrupted before anything was written, so the same bytes are tried again.
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written < 0) {
      throw fileFailure("Cannot write", path, errno);
    }
    // write may accept fewer bytes than offered; the loop goes on with the rest. Empty input makes
    // no call at all.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

// The outcome of opening a directory that may be absent: nothing there, or a
// file where a directory should be, is no directory and no failure.
std::optional<OpenDirectory> directoryIfPresent(int error, FileDescriptor directory, const std::string& path,
                                                const std::string& reached) {
  // Other errors, such as a denied permission, must not pass for absence and are thrown. On
  // absence any descriptor passed in is dropped.
  if (error == ENOENT || error == ENOTDIR) {
    return std::nullopt;
  }
  if (error != 0) {
    throw fileFailure("Cannot examine", reached, error);
  }
  return OpenDirectory(std::move(directory), path);
}

}  // namespace

OpenDirectory::OpenDirectory(FileDescriptor descriptor, std::string path)
    : descriptor_(std::move(descriptor)), path_(std::move(path)) {}

std::string OpenDirectory::entryPath(const std::string& name) const { return appendingPathComponent(path_, name); }

std::vector<std::string> OpenDirectory::entryNames() const {
  std::vector<std::string> names;
  if (const int error = listEntryNames(descriptor_.get(), names); error != 0) {
    throw fileFailure("Cannot list the directory", path_, error);
  }
  return names;
}

bool OpenDirectory::containsEntry(const std::string& name) const {
  struct stat status {};
  // The entry itself is examined and not a link's target, so a dangling symbolic link counts as
  // present.
  if (::fstatat(descriptor_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
    return true;
  }
  if (errno == ENOENT) {
    return false;
  }
  throw fileFailure("Cannot examine", entryPath(name), errno);
}

bool OpenDirectory::isDirectory(const std::string& name) const {
  struct stat status {};
  // Unlike containsEntry, a missing entry is an error here. A symbolic link to a directory gives
  // false, because links are not followed.
  if (::fstatat(descriptor_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    throw fileFailure("Cannot examine", entryPath(name), errno);
  }
  return S_ISDIR(status.st_mode);
}

void OpenDirectory::removeEntry(const std::string& name) const { removeTree(descriptor_.get(), name, entryPath(name)); }

void OpenDirectory::writeFileAtomically(const std::string& name, ByteView bytes,
                                        const FileAttributes& attributes) const {
  const std::string path = entryPath(name);
  std::string temporaryName;
  FileDescriptor file;
  for (int attempt = 0; attempt < kTemporaryFileAttempts && !file.isOpen(); ++attempt) {
    // The temporary file lies in the target directory, so the later rename stays within one file
    // system. The name "x" becomes ".x." followed by eight random characters.
    temporaryName = "." + name + "." + randomSuffix();
    // O_EXCL refuses a name that is already taken, even by a symbolic link. Mode 0600 keeps other
    // users out until the final mode is set.
    const int descriptor = ::openat(descriptor_.get(), temporaryName.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0 && errno != EEXIST) {
      throw fileFailure("Cannot write", path, errno);
    }
    // After EEXIST the descriptor is -1, so the file stays unopened and the loop tries another
    // name.
    file = FileDescriptor(descriptor);
  }
  // Every attempt met an existing name.
  if (!file.isOpen()) {
    throw fileFailure("Cannot write", path, EEXIST);
  }
  try {
    writeAll(file.get(), bytes, path);
    // Owner and mode are final before the file gets its name, so it never
    // appears with the temporary ones.
    if (::fchown(file.get(), attributes.owner, attributes.group) != 0) {
      throw fileFailure("Cannot set the owner of", path, errno);
    }
    // The mode follows the owner because changing the owner can clear the set-user-ID and
    // set-group-ID bits.
    if (::fchmod(file.get(), attributes.permissions) != 0) {
      throw fileFailure("Cannot set the permissions of", path, errno);
    }
    // The contents must reach the disk before the rename; otherwise a crash could leave the final
    // name on an incomplete file.
    if (::fsync(file.get()) != 0) {
      throw fileFailure("Cannot write", path, errno);
    }
    file.close();
    // Replaces an existing file in one step, so a reader that opens the name gets either the old
    // contents or the new, never a mixture.
    if (::renameat(descriptor_.get(), temporaryName.c_str(), descriptor_.get(), name.c_str()) != 0) {
      throw fileFailure("Cannot write", path, errno);
    }
  } catch (...) {
    ::unlinkat(descriptor_.get(), temporaryName.c_str(), 0);
    // Passes on the original error; a failure to delete the temporary file is not reported.
    throw;
  }
  // Syncing the directory makes the rename itself durable. This stands outside the try block
  // because the temporary name is gone by now; a failure here is thrown although the new file is
  // already in place.
  if (::fsync(descriptor_.get()) != 0) {
    throw fileFailure("Cannot write", path, errno);
  }
}

OpenDirectory OpenDirectory::createSubdirectory(const std::string& name) const {
  FileDescriptor child;
  if (const int error = createChildDirectory(descriptor_.get(), name, child); error != 0) {
    // Uses the creation message, which explains a read-only file system separately.
    throw directoryCreationFailure(entryPath(name), error);
  }
  return OpenDirectory(std::move(child), entryPath(name));
}

std::optional<OpenDirectory> OpenDirectory::openExistingSubdirectory(const std::string& name) const {
  FileDescriptor child;
  const int error = openChildDirectory(descriptor_.get(), name, child);
  return directoryIfPresent(error, std::move(child), entryPath(name), entryPath(name));
}

bool FileAccess::fileExists(const std::string& path) const {
  const std::string name = splitLastComponent(path).name;
  // A missing parent, or a file in place of one, gives false and not an exception.
  const std::optional<OpenDirectory> directory = openExistingDirectory(deletingLastPathComponent(path));
  return directory && directory->containsEntry(name);
}

void FileAccess::removeItem(const std::string& path) const {
  const auto [parent, name] = splitLastComponent(path);
  const DirectoryWalk walk = walkDirectories(parent, false);
  // Here a missing parent is an error, unlike in fileExists, so callers that tolerate absence
  // check first.
  if (walk.error != 0) {
    throw fileFailure("Cannot remove", path, walk.error);
  }
  removeTree(walk.directory.get(), name, path);
}

OpenDirectory FileAccess::createDirectory(const std::string& path) const {
  DirectoryWalk walk = walkDirectories(absolutePathComponents(path), true);
  // Directories created before the failing component are left in place.
  if (walk.error != 0) {
    throw directoryCreationFailure(walk.reached, walk.error);
  }
  return OpenDirectory(std::move(walk.directory), path);
}

OpenDirectory FileAccess::openDirectory(const std::string& path) const {
  DirectoryWalk walk = walkDirectories(absolutePathComponents(path), false);
  // Absence is a failure here; openExistingDirectory is the variant that returns nothing instead.
  if (walk.error != 0) {
    throw fileFailure("Cannot open the directory", walk.reached, walk.error);
  }
  return OpenDirectory(std::move(walk.directory), path);
}

std::optional<OpenDirectory> FileAccess::openExistingDirectory(const std::string& path) const {
  DirectoryWalk walk = walkDirectories(absolutePathComponents(path), false);
  // The message for other errors names the component where the walk stopped, while the opened
  // directory keeps the full path.
  return directoryIfPresent(walk.error, std::move(walk.directory), path, walk.reached);
}

}  // namespace helper
