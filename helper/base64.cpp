/*
 * Turns bytes into padded base64 text and back, through one alphabet and a reverse table built
 * from it at compile time. Encoding appends to text the caller already holds; decoding accepts the
 * canonical form alone, so a byte sequence has exactly one accepted spelling. Both sides gather up
 * to 24 bits in a 32-bit group and treat a shorter last group on its own.
 */
#include "helper/base64.h"

#include <array>
#include <cstdint>

namespace helper {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kNotInAlphabet = -1;

constexpr std::array<std::int8_t, 256> makeDecodingTable() {
  std::array<std::int8_t, 256> table{};
  table.fill(kNotInAlphabet);
  for (std::size_t index = 0; index < kAlphabet.size(); ++index) {
    table[static_cast<unsigned char>(kAlphabet[index])] = static_cast<std::int8_t>(index);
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
    text += kAlphabet[(group >> 18) & 0x3F];
    text += kAlphabet[(group >> 12) & 0x3F];
    text += kAlphabet[(group >> 6) & 0x3F];
    text += kAlphabet[group & 0x3F];
  }
  const std::size_t rest = bytes.size() - index;
  if (rest == 0) {
    return;
  }
  // Missing bytes count as zero, so the spare bits come out as the zeros decodeBase64 insists on:
  // the single byte 0xFF gives 0xFF0000 and the text "/w==".
  const std::uint32_t group =
      (std::uint32_t{bytes[index]} << 16) | (rest == 2 ? std::uint32_t{bytes[index + 1]} << 8 : 0);
  text += kAlphabet[(group >> 18) & 0x3F];
  text += kAlphabet[(group >> 12) & 0x3F];
  text += rest == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=';
  text += '=';
}

std::optional<Bytes> decodeBase64(std::string_view text) {
  if (text.size() % 4 != 0) {
    return std::nullopt;
  }
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') {
    // Text that is not empty has at least four characters here, so the one before the last exists.
    padding = text[text.size() - 2] == '=' ? 2 : 1;
  }
  const std::size_t significant = text.size() - padding;

  Bytes bytes;
  bytes.reserve(text.size() / 4 * 3 - padding);
  std::uint32_t group = 0;
  for (std::size_t index = 0; index < significant; ++index) {
    // Without the cast a byte from 0x80 up would be a negative index where char is signed. A "="
    // before the padding is refused here too, as it is not in the alphabet.
    const std::int8_t value = kDecodingTable[static_cast<unsigned char>(text[index])];
    if (value == kNotInAlphabet) {
      return std::nullopt;
    }
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (index % 4 == 3) {
      bytes.push_back(static_cast<std::uint8_t>(group >> 16));
      bytes.push_back(static_cast<std::uint8_t>(group >> 8));
      bytes.push_back(static_cast<std::uint8_t>(group));
      group = 0;
    }
  }
  // The final group: 2 characters carry 1 byte and 4 spare bits, 3 carry 2
  // bytes and 2 spare bits; spare bits must be zero for the form to be canonical.
  if (padding == 2) {
    if ((group & 0x0F) != 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<std::uint8_t>(group >> 4));
  } else if (padding == 1) {
    if ((group & 0x03) != 0) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<std::uint8_t>(group >> 10));
    bytes.push_back(static_cast<std::uint8_t>(group >> 2));
  }
  return bytes;
}

}  // namespace helper
