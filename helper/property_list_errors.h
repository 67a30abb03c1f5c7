#pragma once

#include "helper/protocol_types.h"

namespace helper {

// The parser's errors of the override property-list check, one wording for
// each refusal, whichever step finds it.

// Containers nest deeper than kMaximumPropertyListNesting.
PlatformError propertyListNestedTooDeep();
// Data that is not a binary list and not a readable XML list.
PlatformError propertyListNotWellFormed();
// A binary list whose structure cannot be followed.
PlatformError binaryPropertyListDamaged();

}  // namespace helper
