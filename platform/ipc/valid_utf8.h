#pragma once

#include <string>
#include <string_view>

namespace platform::ipc {

// text with NUL and every byte sequence that is not UTF-8 replaced by U+FFFD:
// bus strings must be UTF-8 without NUL, and a reply message may quote what the platform
// reported (a file name, say) whatever its encoding.
std::string toValidUtf8(std::string_view text);

}  // namespace platform::ipc
