#pragma once

#include <cstddef>
#include <string>

namespace helper {

// Removes the entry `name` of the open directory `parent`, a directory
// together with everything in it, without following any symbolic link: a
// link is removed, never its target. `path` names the entry in errors.
//
// The walk needs no recursion and holds at most kOpenTreeLevels directories
// of the tree open (and one more for a listing), so a tree of any depth is
// removed within any limit on open descriptors. Each directory is opened from
// the one above it without following a link, and its identity (device and
// inode) is noted. Once more than kOpenTreeLevels are open, the outermost is
// closed; the walk comes back to it through ".." of the directory below, and
// goes on there only if it is the same directory. A folder that was moved
// away meanwhile therefore ends the removal with an error instead of leading
// it to the folder's new surroundings.
void removeTree(int parent, const std::string& name, const std::string& path);

inline constexpr std::size_t kOpenTreeLevels = 16;

}  // namespace helper
