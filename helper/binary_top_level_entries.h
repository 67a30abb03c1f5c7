#pragma once

#include "helper/binary_property_list.h"

namespace helper {

// Whether the parser reads each key and each value of the binary list's
// top-level dictionary, every one read on its own as the list's root. The
// parser refuses a whole dictionary that has a key that is not a string, so
// this tells a list whose only fault is such a key at the top level from one
// that is damaged elsewhere too. The list has passed
// checkBinaryPropertyListLimits, which bounds the parser's work on every part.
bool parserReadsEveryTopLevelEntry(const BinaryPropertyList& list);

}  // namespace helper
