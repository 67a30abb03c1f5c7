#include "client/library/request_encoding.h"

#include "protocol/display_override_request.h"
#include "protocol/path_list.h"

namespace privileged_helper {

// The contract's own writers write the form that the helper's readers read;
// the library's public records are translated into the contract's.
std::string encodeRequest(const DisplayOverrideRequest& request) {
  protocol::PrivilegedDisplayOverrideRequest translated;
  translated.enableDisplayResolution = request.enableDisplayResolution;
  translated.changes.reserve(request.changes.size());
  for (const DisplayOverrideChange& change : request.changes) {
    translated.changes.push_back({change.vendorID, change.productID, change.propertyListData});
  }
  return protocol::encodeDisplayOverrideRequest(translated);
}

std::string encodePathList(const std::vector<std::string>& paths) { return protocol::encodePathList(paths); }

}  // namespace privileged_helper
