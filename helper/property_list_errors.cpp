/*
 * Builds the property-list refusals as values, which callers such as checkBinaryPropertyListLimits
 * and PropertyListTreeBuilder::tree() throw themselves.
 */
#include "helper/property_list_errors.h"

#include <string>

#include "helper/property_list_limits.h"

namespace helper {

PlatformError propertyListNestedTooDeep() {
  // The number comes from the constant the check uses: at 256, the 257th nested container is
  // refused.
  return PlatformError("The property list could not be read: containers are nested more than " +
                       std::to_string(kMaximumPropertyListNesting) + " levels deep.");
}

PlatformError propertyListNotWellFormed() {
  return PlatformError(
      "The property list could not be read: the data is not a well-formed XML or binary property list.");
}

PlatformError binaryPropertyListDamaged() {
  return PlatformError("The property list could not be read: the binary property list is damaged.");
}

}  // namespace helper
