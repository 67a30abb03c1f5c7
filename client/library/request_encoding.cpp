#include "client/library/request_encoding.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "protocol/display_override_request.h"
#include "protocol/unicode_text.h"

namespace privileged_helper {

// The helper's own encoder writes the form that its decoder reads; the
// library's public records are translated into the helper's.
std::string encodeRequest(const DisplayOverrideRequest& request) {
  helper::PrivilegedDisplayOverrideRequest translated;
  translated.enableDisplayResolution = request.enableDisplayResolution;
  translated.changes.reserve(request.changes.size());
  for (const DisplayOverrideChange& change : request.changes) {
    translated.changes.push_back({change.vendorID, change.productID, change.propertyListData});
  }
  return helper::encodeDisplayOverrideRequest(translated);
}

std::string encodePathList(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) {
    // JSON carries text only; a path replaced character by character would name another file.
    if (!helper::isValidUTF8(path)) throw std::invalid_argument("A colour profile path is not valid UTF-8");
  }
  return nlohmann::json(paths).dump();
}

}  // namespace privileged_helper
