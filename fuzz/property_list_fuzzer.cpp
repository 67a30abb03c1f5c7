// The override property-list check parses untrusted XML and binary property
// lists. Input: a first line "<vendorID> <productID>" (decimal; missing or
// unreadable values count as 0), then the property-list bytes. Only the two
// documented failures may come out, and an accepted list names exactly the
// display it was checked for.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "protocol/bytes.h"
#include "helper/display_override_validation.h"
#include "protocol/platform_error.h"
#include "protocol/privileged_helper_error.h"

namespace {

struct DisplayIdentifiers {
  std::int64_t vendorID = 0;
  std::int64_t productID = 0;
};

DisplayIdentifiers parseHeader(std::string_view line) {
  DisplayIdentifiers identifiers;
  const char* end = line.data() + line.size();
  const auto [afterVendor, vendorError] = std::from_chars(line.data(), end, identifiers.vendorID);
  if (vendorError == std::errc() && afterVendor < end) {
    std::from_chars(afterVendor + 1, end, identifiers.productID);
  }
  return identifiers;
}

// The result of the check: true when accepted.
bool accepts(protocol::ByteView propertyList, std::int64_t vendorID, std::int64_t productID) {
  try {
    helper::validateDisplayOverride(propertyList, vendorID, productID);
    return true;
  } catch (const protocol::PlatformError&) {
    return false;
  } catch (const protocol::PrivilegedHelperError& error) {
    fuzz::require(error.errorCase() == protocol::PrivilegedHelperError::Case::invalidDisplayOverride,
                  "the check raised a failure other than invalidDisplayOverride");
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto* newline = static_cast<const std::uint8_t*>(std::memchr(data, '\n', size));
  const std::size_t headerSize = newline != nullptr ? static_cast<std::size_t>(newline - data) : 0;
  const std::size_t bodyOffset = newline != nullptr ? headerSize + 1 : 0;
  const DisplayIdentifiers identifiers =
      parseHeader(std::string_view(reinterpret_cast<const char*>(data), headerSize));
  const protocol::ByteView propertyList(data + bodyOffset, size - bodyOffset);

  if (accepts(propertyList, identifiers.vendorID, identifiers.productID)) {
    fuzz::require(!accepts(propertyList, identifiers.vendorID ^ 1, identifiers.productID),
                  "an override was accepted for another vendor");
    fuzz::require(!accepts(propertyList, identifiers.vendorID, identifiers.productID ^ 1),
                  "an override was accepted for another product");
  }
  return 0;
}
