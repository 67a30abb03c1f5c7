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

// What a list may expand to in the parser: each object it builds costs a
// node (kPropertyListNodeCost, about what the parser allocates for one), and
// each data or string object its bytes too. A binary list shares objects by
// reference but the parser copies a shared object once for every reference,
// so each reference counts. A real override of about 170 KiB (thousands of
// resolution entries) expands to about 1 MiB; the bound leaves room for
// eight of them, and for the largest EDID a request can carry (3 MiB), while
// the objects of one list stay below 65,536.
inline constexpr std::uint64_t kPropertyListNodeCost = 128;
inline constexpr std::uint64_t kMaximumExpandedPropertyListSize = 8 * 1024 * 1024;

// Throws a PlatformError when the binary list nests containers deeper than
// kMaximumPropertyListNesting or when its object structure cannot be
// followed, and PrivilegedHelperError::invalidDisplayOverride() when it
// would expand past kMaximumExpandedPropertyListSize.
void checkBinaryPropertyListLimits(const BinaryPropertyList& table);

}  // namespace helper
