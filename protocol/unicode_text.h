#pragma once

#include <string>
#include <string_view>

namespace protocol {

// Whether the bytes are well-formed UTF-8: no overlong forms, no surrogates,
// nothing above U+10FFFF, no stray or missing continuation bytes.
bool isValidUTF8(std::string_view bytes);

// The well-formed UTF-8 text without its leading and trailing Unicode white
// space and line breaks (U+0009-U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string trimmingWhitespacesAndNewlines(std::string_view text);

// text with NUL and every byte that does not begin a well-formed sequence
// replaced by U+FFFD: bus strings must be UTF-8 without NUL, and a reply
// message may quote what the platform reported (a file name, say) whatever
// its encoding.
std::string toValidUTF8(std::string_view text);

}  // namespace protocol
