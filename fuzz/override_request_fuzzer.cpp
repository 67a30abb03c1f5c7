// The override request reader walks untrusted JSON with a hand-written
// handler. Besides not crashing, it must refuse every text that is not JSON,
// and whatever it accepts must survive the client's writer unchanged.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/fuzz_input.h"
#include "helper/bytes.h"
#include "helper/display_override_request.h"
#include "helper/platform_error.h"

namespace {

bool sameChange(const helper::PrivilegedDisplayOverrideChange& left,
                const helper::PrivilegedDisplayOverrideChange& right) {
  return left.vendorID == right.vendorID && left.productID == right.productID &&
         left.propertyListData == right.propertyListData;
}

bool sameRequest(const helper::PrivilegedDisplayOverrideRequest& left,
                 const helper::PrivilegedDisplayOverrideRequest& right) {
  if (left.enableDisplayResolution != right.enableDisplayResolution || left.changes.size() != right.changes.size()) {
    return false;
  }
  for (std::size_t index = 0; index < left.changes.size(); ++index) {
    if (!sameChange(left.changes[index], right.changes[index])) {
      return false;
    }
  }
  return true;
}

helper::ByteView bytesOf(const std::string& text) {
  return helper::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const helper::ByteView json(data, size);
  helper::PrivilegedDisplayOverrideRequest request;
  try {
    request = helper::decodeDisplayOverrideRequest(json);
  } catch (const helper::PlatformError&) {
    return 0;
  }
  fuzz::require(nlohmann::json::accept(json.begin(), json.end()), "a text that is not JSON was accepted");
  const std::string encoded = helper::encodeDisplayOverrideRequest(request);
  fuzz::require(sameRequest(helper::decodeDisplayOverrideRequest(bytesOf(encoded)), request),
                "the written form of an accepted request reads back differently");
  return 0;
}
