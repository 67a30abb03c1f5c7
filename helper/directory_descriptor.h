#pragma once

#include <fcntl.h>

#include <string>
#include <vector>

#include "helper/file_descriptor.h"
#include "helper/protocol_types.h"

namespace helper {

// Calls on open directory descriptors that never follow a symbolic link.

// For opening a directory: fails on a link instead of following it.
inline constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// "<what> \"<path>\": <the system's text for error>".
PlatformError fileFailure(const std::string& what, const std::string& path, int error);

// Opens the subdirectory `name` of `directory` without following a link.
// Returns 0 or the errno, which is ELOOP when the entry is a link.
int openChildDirectory(int directory, const std::string& name, FileDescriptor& child);

// Puts the entries' names, hidden ones included, without "." and "..", into
// names. Returns 0 or the errno.
int listEntryNames(int directory, std::vector<std::string>& names);

}  // namespace helper
