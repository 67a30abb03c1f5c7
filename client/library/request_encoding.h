#pragma once

#include <string>
#include <vector>

#include <privileged-helper/display_override_request.h>

namespace privileged_helper {

// The JSON documents that the changing calls carry: the override request,
// and the list of colour profile paths.
std::string encodeRequest(const DisplayOverrideRequest& request);
// Throws std::invalid_argument for a path that is not valid UTF-8.
std::string encodePathList(const std::vector<std::string>& paths);

}  // namespace privileged_helper
