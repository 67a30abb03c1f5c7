/*
 * Rebuilds a text as valid UTF-8 in one pass. toValidUtf8 asks sequenceLength about the front of
 * the remaining text, then either copies that many bytes or writes one replacement character and
 * drops a single byte, so each round shortens the text.
 */
#include "platform/ipc/valid_utf8.h"

#include <cstddef>
#include <cstdint>

namespace platform::ipc {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed UTF-8 sequence at the start of text, or 0.
std::size_t sequenceLength(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 0;
  std::uint32_t minimum = 0;
  std::uint32_t codePoint = 0;
  if (lead == 0) {
    return 0;  // bus strings cannot hold NUL
  } else if (lead < 0x80) {
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, codePoint = lead & 0x1Fu;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, codePoint = lead & 0x0Fu;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, codePoint = lead & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is malformed; this also keeps the loop below in
  // bounds.
  if (text.size() < length) {
    return 0;
  }
  for (std::size_t index = 1; index < length; ++index) {
    const auto byte = static_cast<unsigned char>(text[index]);
    if (!isContinuation(byte)) {
      return 0;
    }
    codePoint = (codePoint << 6) | (byte & 0x3Fu);
  }
  const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
  // A value under the minimum is an overlong form: C0 80 decodes to 0, below 0x80.
  return codePoint < minimum || codePoint > 0x10FFFF || surrogate ? 0 : length;
}

}  // namespace

std::string toValidUtf8(std::string_view text) {
  std::string valid;
  valid.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = sequenceLength(text);
    if (length == 0) {
      valid += kReplacementCharacter;
      // Dropping one byte only: a lone E2 82 yields two replacement characters.
      text.remove_prefix(1);
    } else {
      valid += text.substr(0, length);
      text.remove_prefix(length);
    }
  }
  return valid;
}

}  // namespace platform::ipc
