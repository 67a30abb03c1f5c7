#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace protocol {

// The value of a JSON number text when it is exactly a whole number within the
// signed 64-bit range ("16", "16.0", "1e3", "-0.0"); nothing otherwise ("1.5",
// "9223372036854775808", "9.3e18"). Decided on the decimal text, so no binary
// rounding can turn a fraction or an out-of-range value into an acceptable one.
std::optional<std::int64_t> wholeNumberFromJsonText(std::string_view text);

}  // namespace protocol
