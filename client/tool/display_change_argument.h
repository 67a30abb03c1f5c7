#pragma once

#include <string_view>

#include <privileged-helper/display_override_request.h>

namespace client {

// One display change from the command line: "VENDOR:PRODUCT=FILE" installs
// the property list in FILE as the display's override, "VENDOR:PRODUCT"
// removes it. The ids are decimal or 0x-prefixed hexadecimal. Throws
// UsageError for a malformed argument and UnusableFile when FILE cannot be
// read or is not a property list.
privileged_helper::DisplayOverrideChange parseDisplayChangeArgument(std::string_view argument);

}  // namespace client
