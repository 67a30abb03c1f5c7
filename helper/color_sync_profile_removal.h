#pragma once

#include <string>
#include <vector>

#include "protocol/bytes.h"

namespace helper {

class PrivilegedHelperService;

// Reads the path list of removeColorSyncProfiles: JSON text whose top-level
// value is an array of strings. Throws PlatformError otherwise.
std::vector<std::string> decodeColorSyncProfilePaths(ByteView request);

// The body of removeColorSyncProfiles. Path by path, in order: the path
// (relative ones against the working directory) is standardized and its links
// resolved; unless it then lies below the resolved profile directory it is
// refused with invalidColorSyncProfilePath(path as sent), and otherwise the
// item there, if any, is removed. Paths before a failing one stay removed.
void removeColorSyncProfiles(ByteView request, PrivilegedHelperService& service);

}  // namespace helper
