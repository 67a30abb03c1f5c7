/*
 * Most functions here cut a path into its non-empty components, change that list and join it again
 * with one "/" before each component, so doubled and trailing slashes disappear from what they
 * return. The extension functions and appendingPathComponent work on the text directly and keep
 * such slashes. resolvingSymlinksInPath builds on the same splitting and joining, but checks each
 * prefix of the path against the file system as it goes.
 */
#include "helper/file_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>

#include "helper/protocol_types.h"
#include "helper/text_pieces.h"

namespace helper {
namespace {

// The limit Linux itself puts on links followed while resolving one path.
constexpr int kMaximumSymbolicLinks = 40;

std::string joinedPath(const std::vector<std::string>& components) {
  if (components.empty()) {
    return "/";
  }
  std::string path;
  for (const auto& component : components) {
    path += "/" + component;
  }
  return path;
}

std::string currentDirectory() {
  // Given a null buffer and size 0, glibc's getcwd allocates a result of the needed length with
  // malloc, so std::free has to release it.
  std::unique_ptr<char, decltype(&std::free)> directory(::getcwd(nullptr, 0), &std::free);
  if (!directory) {
    throw PlatformError::fromErrno("Cannot read the working directory", errno);
  }
  return directory.get();
}

// The target of the symbolic link at path, or nothing when path is not a link.
std::optional<std::string> symbolicLinkTarget(const std::string& path) {
  struct stat status {};
  // Every lstat failure counts as "not a link", a missing component included, so the rest of a
  // path that does not exist stays as text.
  if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
    return std::nullopt;
  }
  char target[PATH_MAX];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
  // readlink neither terminates the text nor reports truncation, so a completely filled buffer is
  // treated as a target that is too long.
  if (length < 0 || length == static_cast<ssize_t>(sizeof target)) {
    throw PlatformError::fromErrno("Cannot read the symbolic link \"" + path + "\"", length < 0 ? errno : ENAMETOOLONG);
  }
  return std::string(target, static_cast<std::size_t>(length));
}

}  // namespace

std::vector<std::string> pathComponents(std::string_view path) {
  const std::vector<std::string_view> pieces = nonEmptyPieces(path, '/');
  return {pieces.begin(), pieces.end()};
}

std::string absolutePath(const std::string& path) {
  if (!path.empty() && path.front() == '/') {
    return path;
  }
  return currentDirectory() + "/" + path;
}

std::string standardizedPath(std::string_view absolutePath) {
  std::vector<std::string> kept;
  for (auto& component : pathComponents(absolutePath)) {
    if (component == "..") {
      if (!kept.empty()) {
        kept.pop_back();
      }
    } else if (component != ".") {
      kept.push_back(std::move(component));
    }
  }
  return joinedPath(kept);
}

std::string resolvingSymlinksInPath(std::string_view standardizedPath) {
  const auto components = pathComponents(standardizedPath);
  std::deque<std::string> pending(components.begin(), components.end());
  std::vector<std::string> resolved;
  int linksFollowed = 0;
  while (!pending.empty()) {
    std::string component = std::move(pending.front());
    pending.pop_front();
    if (component == ".") {
      continue;
    }
    if (component == "..") {
      // resolved holds no links, so its textual parent is the real one.
      if (!resolved.empty()) {
        resolved.pop_back();
      }
      continue;
    }
    resolved.push_back(std::move(component));
    // The component is pushed first because lstat needs the whole path up to it. If it is a link
    // it is popped again, since a relative target starts from the directory that holds the link.
    const auto target = symbolicLinkTarget(joinedPath(resolved));
    if (!target) {
      continue;
    }
    // The count covers the whole call, so a cycle ends at the 41st link.
    if (++linksFollowed > kMaximumSymbolicLinks) {
      throw PlatformError::fromErrno("Cannot resolve \"" + std::string(standardizedPath) + "\"", ELOOP);
    }
    resolved.pop_back();
    if (target->starts_with('/')) {
      resolved.clear();
    }
    const auto targetComponents = pathComponents(*target);
    // The target goes in front of the remaining components, so its own links and ".." are resolved
    // too. With "/a/l" linking to "../b", "/a/l/x" leaves "a" resolved and "..", "b", "x" pending,
    // which gives "/b/x" if neither of those is a link.
    pending.insert(pending.begin(), targetComponents.begin(), targetComponents.end());
  }
  return joinedPath(resolved);
}

std::string lastPathComponent(std::string_view path) {
  const auto components = pathComponents(path);
  return components.empty() ? std::string("/") : components.back();
}

std::string deletingLastPathComponent(std::string_view path) {
  auto components = pathComponents(path);
  if (!components.empty()) {
    components.pop_back();
  }
  return joinedPath(components);
}

std::string pathExtension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
}

std::string deletingPathExtension(std::string_view name) {
  // Without a dot, rfind returns npos and substr keeps the whole name.
  return std::string(name.substr(0, name.rfind('.')));
}

std::string appendingPathComponent(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.empty() || path.back() != '/') {
    path += '/';
  }
  return path + std::string(name);
}

}  // namespace helper
