#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace helper {

// What each byte from 0x80 up stands for (a Unicode code point) in a
// single-byte encoding whose lower half is ASCII.
using UpperHalfOfSingleByteEncoding = std::array<std::uint16_t, 128>;

// The single-byte encodings that an XML property list may declare beyond the
// ones the XML parser knows itself (UTF-8, UTF-16, ISO-8859-1, US-ASCII):
// "windows-1252" and "macintosh", the names compared without regard to case. Nothing for any other name.
const UpperHalfOfSingleByteEncoding* upperHalfOfSingleByteEncoding(std::string_view name);

}  // namespace helper
