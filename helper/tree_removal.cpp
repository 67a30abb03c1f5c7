#include "helper/tree_removal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

#include "helper/directory_descriptor.h"
#include "helper/file_path.h"

namespace helper {
namespace {

// One directory on the way from the removed entry to the one being emptied.
struct Level {
  std::string name;  // its name in the level above
  FileDescriptor descriptor;  // open while among the innermost kOpenTreeLevels
  dev_t device = 0;
  ino_t inode = 0;
  std::vector<std::string> subdirectories;  // found in it and not yet removed
};

class TreeRemoval {
 public:
  TreeRemoval(int parent, std::string path) : parent_(parent), path_(std::move(path)) {}

  void remove(const std::string& name) {
    if (::unlinkat(parent_, name.c_str(), 0) == 0) {
      return;
    }
    if (const int error = errno; error != EISDIR) {
      throw fileFailure("Cannot remove", path_, error);
    }
    enter(parent_, name);
    while (!levels_.empty()) {
      Level& innermost = levels_.back();
      if (innermost.subdirectories.empty()) {
        leave();
        continue;
      }
      const std::string next = std::move(innermost.subdirectories.back());
      innermost.subdirectories.pop_back();
      enter(innermost.descriptor.get(), next);
    }
  }

 private:
  // Opens the subdirectory of `directory`, removes every entry in it that is
  // not a directory and notes the others.
  void enter(int directory, const std::string& name) {
    Level level;
    level.name = name;
    if (const int error = openChildDirectory(directory, name, level.descriptor); error != 0) {
      throw fileFailure("Cannot remove", entryPath(name), error);
    }
    struct stat status {};
    if (::fstat(level.descriptor.get(), &status) != 0) {
      const int error = errno;
      throw fileFailure("Cannot remove", entryPath(name), error);
    }
    level.device = status.st_dev;
    level.inode = status.st_ino;
    std::vector<std::string> entries;
    if (const int error = listEntryNames(level.descriptor.get(), entries); error != 0) {
      throw fileFailure("Cannot list the directory", entryPath(name), error);
    }
    for (const std::string& entry : entries) {
      if (::unlinkat(level.descriptor.get(), entry.c_str(), 0) == 0) {
        continue;
      }
      if (const int error = errno; error != EISDIR) {
        throw fileFailure("Cannot remove", appendingPathComponent(entryPath(name), entry), error);
      }
      level.subdirectories.push_back(entry);
    }
    levels_.push_back(std::move(level));
    if (levels_.size() > kOpenTreeLevels) {
      levels_[levels_.size() - 1 - kOpenTreeLevels].descriptor.close();
    }
  }

  // Removes the innermost directory, which is empty now, from the one above.
  void leave() {
    const int above = levels_.size() == 1 ? parent_ : reopenedLevelAbove();
    Level& innermost = levels_.back();
    innermost.descriptor.close();
    if (::unlinkat(above, innermost.name.c_str(), AT_REMOVEDIR) != 0) {
      const int error = errno;
      throw fileFailure("Cannot remove", levelPath(levels_.size() - 1), error);
    }
    levels_.pop_back();
  }

  // The descriptor of the level above the innermost one; if it was closed,
  // it is opened again through ".." and must still be the same directory.
  int reopenedLevelAbove() {
    Level& above = levels_[levels_.size() - 2];
    if (above.descriptor.isOpen()) {
      return above.descriptor.get();
    }
    FileDescriptor reopened(::openat(levels_.back().descriptor.get(), "..", kDirectoryFlags));
    struct stat status {};
    if (!reopened.isOpen() || ::fstat(reopened.get(), &status) != 0) {
      const int error = errno;
      throw fileFailure("Cannot remove", levelPath(levels_.size() - 2), error);
    }
    if (status.st_dev != above.device || status.st_ino != above.inode) {
      throw PlatformError("Cannot remove \"" + levelPath(levels_.size() - 2) +
                          "\": it was moved while it was being emptied");
    }
    above.descriptor = std::move(reopened);
    return above.descriptor.get();
  }

  // The path of levels_[index]; built only for an error, since it grows with
  // the depth.
  std::string levelPath(std::size_t index) const {
    std::string path = path_;
    for (std::size_t level = 1; level <= index; ++level) {
      path += '/';
      path += levels_[level].name;
    }
    return path;
  }

  // The path of an entry of the innermost level (of the removed entry itself
  // before any level is entered).
  std::string entryPath(const std::string& name) const {
    return levels_.empty() ? path_ : appendingPathComponent(levelPath(levels_.size() - 1), name);
  }

  const int parent_;
  const std::string path_;
  std::vector<Level> levels_;
};

}  // namespace

void removeTree(int parent, const std::string& name, const std::string& path) { TreeRemoval(parent, path).remove(name); }

}  // namespace helper
