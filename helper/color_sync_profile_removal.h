#pragma once

#include "helper/protocol_types.h"

namespace helper {

class PrivilegedHelperService;

// The body of removeColorSyncProfiles, whose request is a path list
// (protocol/path_list.h). Path by path, in order: the path
// (relative ones against the working directory) is standardized and its links
// resolved; unless it then lies below the resolved profile directory it is
// refused with invalidColorSyncProfilePath(path as sent), and otherwise the
// item there, if any, is removed. Paths before a failing one stay removed.
void removeColorSyncProfiles(ByteView request, PrivilegedHelperService& service);

}  // namespace helper
