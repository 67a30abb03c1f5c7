#include "helper/color_sync_profile_removal.h"

#include <string>

#include "helper/display_override_writer.h"
#include "helper/file_path.h"
#include "helper/privileged_helper_service.h"
#include "helper/protocol_types.h"
#include "helper/system_paths.h"
#include "protocol/path_list.h"

namespace helper {
namespace {

std::string resolvedPath(const std::string& path) {
  return resolvingSymlinksInPath(standardizedPath(absolutePath(path)));
}

}  // namespace

void removeColorSyncProfiles(ByteView request, PrivilegedHelperService& service) {
  for (const auto& path : protocol::decodePathList(request)) {
    // A path with a NUL byte cannot name anything in the tree.
    if (path.find('\0') != std::string::npos) {
      throw PrivilegedHelperError::invalidColorSyncProfilePath(path);
    }
    const std::string candidate = resolvedPath(path);
    const std::string allowedPrefix = resolvedPath(kColorSyncProfilesPath) + "/";
    if (!candidate.starts_with(allowedPrefix)) {
      throw PrivilegedHelperError::invalidColorSyncProfilePath(path);
    }
    // The candidate has no links left in it, and the removal walks it without
    // following any: a link put in place since is refused, not followed.
    removeItemIfExists(service.fileManager(), candidate);
  }
}

}  // namespace helper
