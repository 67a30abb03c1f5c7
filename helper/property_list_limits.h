#pragma once

#include <cstddef>

#include "helper/binary_property_list.h"

namespace helper {

// Containers nested deeper than this are refused before the property-list
// parser sees them: the parser and its release recurse once per level and
// would run out of stack on a deep enough document. Display overrides nest a
// few levels. (An XML list's elements may nest one level more: the plist
// element holds the outermost container.)
inline constexpr std::size_t kMaximumPropertyListNesting = 256;

// Throws a PlatformError when the binary list nests containers deeper than
// kMaximumPropertyListNesting, when its object structure cannot be followed,
// or when its shared references would make the parser build far more nodes
// than the list has bytes (the parser copies a shared object once for every
// reference to it).
void checkBinaryPropertyListLimits(const BinaryPropertyList& table);

}  // namespace helper
