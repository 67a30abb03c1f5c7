/*
 * Checks, trims and repairs UTF-8 text. The three public functions walk the bytes with decodeAt,
 * which yields one code point and its length, or nothing. They differ in what malformed bytes do:
 * validation fails, trimming keeps them as text, and repair replaces them one byte at a time.
 */
#include "protocol/unicode_text.h"

#include <algorithm>
#include <optional>

namespace protocol {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

struct CodePoint {
  char32_t value;
  std::size_t length;
};

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The code point that starts at offset, or nothing when the bytes there are
// not well-formed UTF-8.
std::optional<CodePoint> decodeAt(std::string_view bytes, std::size_t offset) {
  // offset must be below bytes.size(); the loop condition of every caller ensures it.
  const auto lead = static_cast<unsigned char>(bytes[offset]);
  std::size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if (lead < 0x80) {
    return CodePoint{lead, 1};
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return std::nullopt;
  }
  if (bytes.size() - offset < length) {
    return std::nullopt;
  }
  for (std::size_t index = 1; index < length; ++index) {
    const auto byte = static_cast<unsigned char>(bytes[offset + index]);
    if (!isContinuation(byte)) {
      return std::nullopt;
    }
    value = (value << 6) | (byte & 0x3F);
  }
  const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
  // smallest refuses overlong forms: C0 80 decodes to 0, below the 0x80 that two bytes must reach.
  if (value < smallest || surrogate || value > 0x10FFFF) {
    return std::nullopt;
  }
  return CodePoint{value, length};
}

bool isWhitespaceOrNewline(char32_t value) {
  switch (value) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return (value >= 0x09 && value <= 0x0D) || (value >= 0x2000 && value <= 0x200A);
  }
}

}  // namespace

bool isValidUTF8(std::string_view bytes) {
  for (std::size_t offset = 0; offset < bytes.size();) {
    const auto codePoint = decodeAt(bytes, offset);
    if (!codePoint) {
      return false;
    }
    offset += codePoint->length;
  }
  return true;
}

std::string trimmingWhitespacesAndNewlines(std::string_view text) {
  // These reversed start values survive when all is white space, and the result is then empty. For
  // " a b " begin becomes 1 and end 4, which keeps the inner space.
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t offset = 0; offset < text.size();) {
    const auto codePoint = decodeAt(text, offset);
    const std::size_t length = codePoint ? codePoint->length : 1;
    if (!codePoint || !isWhitespaceOrNewline(codePoint->value)) {
      begin = std::min(begin, offset);
      end = offset + length;
    }
    offset += length;
  }
  return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

std::string toValidUTF8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  for (std::size_t offset = 0; offset < text.size();) {
    const auto codePoint = decodeAt(text, offset);
    // NUL is valid UTF-8 but is replaced too. Advancing a single byte lets decoding resume at the
    // next one, so a cut-off E2 82 becomes two replacement characters.
    if (!codePoint || codePoint->value == 0) {
      valid += kReplacementCharacter;
      offset += 1;
    } else {
      valid += text.substr(offset, codePoint->length);
      offset += codePoint->length;
    }
  }
  return valid;
}

}  // namespace protocol
