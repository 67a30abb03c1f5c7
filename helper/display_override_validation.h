#pragma once

#include <cstdint>

#include "helper/protocol_types.h"

namespace helper {

// Returns when the property list may be written for this display; throws the
// parser's PlatformError for bytes that are not a property list, and
// PrivilegedHelperError::invalidDisplayOverride for every other rejection.
void validateDisplayOverride(ByteView propertyListData, std::int64_t vendorID, std::int64_t productID);

}  // namespace helper
