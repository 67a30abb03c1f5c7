#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/bytes.h"

namespace protocol {

// The standard alphabet (RFC 4648): each letter's value is its index.
inline constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Appends the base64 form of bytes (RFC 4648: standard alphabet, "=" padding,
// no line breaks) to text.
void appendBase64(ByteView bytes, std::string& text);

// Decodes the strict form only: standard alphabet, padding to a multiple of
// four characters, no white space, and no bits set after the last byte.
// Nothing for any other text.
std::optional<Bytes> decodeBase64(std::string_view text);

}  // namespace protocol
