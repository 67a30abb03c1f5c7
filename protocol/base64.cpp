/*
 * Converts between bytes and strict base64 text, using the shared alphabet in both directions.
 * Encoding indexes the alphabet directly, while decoding goes through a 256-entry table derived
 * from it at compile time. Both work on groups of three bytes and four characters, handle the
 * complete groups in a loop and treat a shorter last group apart.
 */
#include "protocol/base64.h"

#include <array>
#include <cstdint>

namespace protocol {
namespace {

constexpr std::int8_t kNotInAlphabet = -1;

constexpr std::array<std::int8_t, 256> makeDecodingTable() {
  std::array<std::int8_t, 256> table{};
  // Whatever is not in the alphabet, '=' included, stays at -1, so padding in the wrong place is
  // refused like any foreign character.
  table.fill(kNotInAlphabet);
  for (std::size_t index = 0; index < kBase64Alphabet.size(); ++index) {
    table[static_cast<unsigned char>(kBase64Alphabet[index])] = static_cast<std::int8_t>(index);
  }
  return table;
}

constexpr std::array<std::int8_t, 256> kDecodingTable = makeDecodingTable();

}  // namespace

void appendBase64(ByteView bytes, std::string& text) {
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  text.reserve(text.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t index = 0;
  for (; index + 3 <= bytes.size(); index += 3) {
    const std::uint32_t group = (std::uint32_t{bytes[index]} << 16) | (std::uint32_t{bytes[index + 1]} << 8) |
                                std::uint32_t{bytes[index + 2]};
    text += kBase64Alphabet[(group >> 18) & 0x3F];
    text += kBase64Alphabet[(group >> 12) & 0x3F];
    text += kBase64Alphabet[(group >> 6) & 0x3F];
    text += kBase64Alphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - index;
  if (rest == 0) {
    return;
  }
  // The bytes 4D 61 form 0x4D6100, whose first three six-bit values 19, 22 and 4 give "TWE="; a
  // single byte gets two characters and "==".
  const std::uint32_t group =
      (std::uint32_t{bytes[index]} << 16) | (rest == 2 ? std::uint32_t{bytes[index + 1]} << 8 : 0);
  text += kBase64Alphabet[(group >> 18) & 0x3F];
  text += kBase64Alphabet[(group >> 12) & 0x3F];
  text += rest == 2 ? kBase64Alphabet[(group >> 6) & 0x3F] : '=';
  text += '=';
}

std::optional<Bytes> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    // The length is a multiple of four and not zero here, so the second-last index exists.
    padding = text[text.size() - 2] == '=' ? 2 : 1;
  }
  const std::size_t significant = text.size() - padding;
  const std::size_t whole = significant / 4 * 4;  // the characters of complete groups

  // Exact size: "TWE=" gives 4 / 4 * 3 - 1 = 2. An empty text gives an empty result, not a
  // failure.
  Bytes bytes(text.size() / 4 * 3 - padding);
  std::uint8_t* out = bytes.data();
  const auto valueAt = [text](std::size_t index) {
    return std::int32_t{kDecodingTable[static_cast<unsigned char>(text[index])]};
  };
  for (std::size_t index = 0; index < whole; index += 4) {
    const std::int32_t first = valueAt(index);
    const std::int32_t second = valueAt(index + 1);
    const std::int32_t third = valueAt(index + 2);
    const std::int32_t fourth = valueAt(index + 3);
    if ((first | second | third | fourth) < 0) {  // kNotInAlphabet is the only negative value
      return std::nullopt;
    }
    const auto group = static_cast<std::uint32_t>((first << 18) | (second << 12) | (third << 6) | fourth);
    *out++ = static_cast<std::uint8_t>(group >> 16);
    *out++ = static_cast<std::uint8_t>(group >> 8);
    *out++ = static_cast<std::uint8_t>(group);
  }
  std::uint32_t group = 0;
  for (std::size_t index = whole; index < significant; ++index) {
    const std::int32_t value = valueAt(index);
    if (value < 0) {
      return std::nullopt;
    }
    group = (group << 6) | static_cast<std::uint32_t>(value);
  }
  // The final group: 2 characters carry 1 byte and 4 spare bits, 3 carry 2
  // bytes and 2 spare bits; spare bits must be zero for the form to be canonical.
  if (padding == 2) {
    if ((group & 0x0F) != 0) {
      return std::nullopt;
    }
    *out = static_cast<std::uint8_t>(group >> 4);
  } else if (padding == 1) {
    if ((group & 0x03) != 0) {
      return std::nullopt;
    }
    // For "TWE=" the group is 0x13584: shifted by 10 it is 4D, and shifted by 2 its low byte is
    // 61.
    out[0] = static_cast<std::uint8_t>(group >> 10);
    out[1] = static_cast<std::uint8_t>(group >> 2);
  }
  return bytes;
}

}  // namespace protocol
