#pragma once

#include <cstddef>

#include "helper/bytes.h"

namespace helper {

// Containers nested deeper than this are refused before the property-list
// parser sees them: the parser and its release recurse once per level and
// would run out of stack on a deep enough document. Display overrides nest a
// few levels.
inline constexpr std::size_t kMaximumPropertyListNesting = 256;

// Throws a PlatformError when data, an XML or binary property list, nests
// containers deeper than kMaximumPropertyListNesting; for a binary one also
// when its object structure cannot be followed, or when its shared references
// would make the parser build far more nodes than the data has bytes (the
// parser copies a shared object once for every reference to it).
void checkPropertyListLimits(ByteView data);

}  // namespace helper
