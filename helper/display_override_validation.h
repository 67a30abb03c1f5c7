#pragma once

#include <cstdint>

#include "helper/protocol_types.h"
#include "helper/xml_property_list_gate.h"

namespace helper {

// Validates the overrides of one request, with one XML reader for all.
class DisplayOverrideValidator {
 public:
  // Returns when the property list may be written for this display; throws
  // as validateDisplayOverride does.
  void validate(ByteView propertyListData, std::int64_t vendorID, std::int64_t productID);

 private:
  XMLPropertyListReader xmlReader_;
};

// Returns when the property list may be written for this display; throws the
// parser's PlatformError for bytes that are not a property list, and
// PrivilegedHelperError::invalidDisplayOverride for every other rejection.
void validateDisplayOverride(ByteView propertyListData, std::int64_t vendorID, std::int64_t productID);

}  // namespace helper
