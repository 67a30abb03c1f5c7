#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace helper {

// Path arithmetic on the text of absolute file paths, as file URLs offer it.
// Only absolutePath and resolvingSymlinksInPath look at the system.

// The non-empty components between "/" separators.
std::vector<std::string> pathComponents(std::string_view path);

// An absolute path: a relative one is taken against the working directory.
std::string absolutePath(const std::string& path);

// The absolute path with "." components dropped and each ".." removing the
// component before it (".." at the root stays at the root), without a trailing
// "/". Works on the text alone.
std::string standardizedPath(std::string_view absolutePath);

// The standardized absolute path with every symbolic link among its existing
// components replaced by its target; the part from the first missing
// component on stays as text. Throws PlatformError (ELOOP) on a cycle of links.
std::string resolvingSymlinksInPath(std::string_view standardizedPath);

// "/a/b.c" gives "b.c" and "/a"; "b.c" gives extension "c" and stem "b".
std::string lastPathComponent(std::string_view path);
std::string deletingLastPathComponent(std::string_view path);
std::string pathExtension(std::string_view name);
std::string deletingPathExtension(std::string_view name);
std::string appendingPathComponent(std::string_view directory, std::string_view name);

}  // namespace helper
