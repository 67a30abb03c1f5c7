/*
 * Decides from the decimal digits alone whether a JSON number is a whole 64-bit value, and
 * computes it. The text is consumed from the front, so sign, digits, fraction and exponent must be
 * taken in that order. They become one digit string and a power of ten, which are normalized,
 * range-checked and then converted.
 */
#include "protocol/json_whole_number.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

namespace protocol {
namespace {

constexpr std::size_t kMaximumInt64Digits = 19;
// Far beyond any exponent that can leave a whole number in range, and small
// enough that adding a digit count cannot overflow.
constexpr std::int64_t kExponentCeiling = 1'000'000'000'000;

bool isDigit(char character) { return character >= '0' && character <= '9'; }

std::string_view takeDigits(std::string_view& text) {
  std::size_t count = 0;
  while (count < text.size() && isDigit(text[count])) {
    ++count;
  }
  const std::string_view digits = text.substr(0, count);
  text.remove_prefix(count);
  return digits;
}

bool take(std::string_view& text, char character) {
  if (!text.empty() && text.front() == character) {
    text.remove_prefix(1);
    return true;
  }
  return false;
}

std::int64_t saturatedExponent(std::string_view digits, bool negative) {
  std::int64_t exponent = 0;
  for (const char digit : digits) {
    // Clamping at each step keeps exponent * 10 from overflowing, however many digits the text
    // has.
    exponent = std::min(exponent * 10 + (digit - '0'), kExponentCeiling);
  }
  return negative ? -exponent : exponent;
}

}  // namespace

std::optional<std::int64_t> wholeNumberFromJsonText(std::string_view text) {
  const bool negative = take(text, '-');
  const std::string_view integerDigits = takeDigits(text);
  std::string_view fractionDigits;
  if (take(text, '.')) {
    fractionDigits = takeDigits(text);
  }
  std::int64_t exponent = 0;
  if (take(text, 'e') || take(text, 'E')) {
    const bool negativeExponent = take(text, '-');
    if (!negativeExponent) {
      take(text, '+');
    }
    exponent = saturatedExponent(takeDigits(text), negativeExponent);
  }
  if (integerDigits.empty() || !text.empty()) {
    return std::nullopt;
  }

  // value = significand * 10^scale, with the significand free of leading and
  // trailing zeros.
  std::string significand;
  significand.reserve(integerDigits.size() + fractionDigits.size());
  significand.append(integerDigits).append(fractionDigits);
  std::int64_t scale = exponent - static_cast<std::int64_t>(fractionDigits.size());
  const std::size_t firstNonZero = significand.find_first_not_of('0');
  // Zero whatever the exponent, so 0e999 and -0.0 need no range check.
  if (firstNonZero == std::string::npos) {
    return 0;
  }
  significand.erase(0, firstNonZero);
  const std::size_t lastNonZero = significand.find_last_not_of('0');
  // For 12.50e1 the digits 1250 start at scale 1 - 2 = -1; dropping one zero gives 125 at scale 0.
  scale += static_cast<std::int64_t>(significand.size() - lastNonZero - 1);
  significand.erase(lastNonZero + 1);
  // With trailing zeros gone, a negative scale means a real fraction. The digit cap bounds the
  // padding below and keeps the conversion within 64 unsigned bits.
  if (scale < 0 || static_cast<std::int64_t>(significand.size()) + scale > std::int64_t{kMaximumInt64Digits}) {
    return std::nullopt;
  }
  significand.append(static_cast<std::size_t>(scale), '0');

  std::uint64_t magnitude = 0;
  std::from_chars(significand.data(), significand.data() + significand.size(), magnitude);
  // The negative side reaches one further, to 2^63; negating that while still unsigned avoids
  // signed overflow.
  const std::uint64_t limit =
      std::uint64_t{std::numeric_limits<std::int64_t>::max()} + (negative ? 1 : 0);
  if (magnitude > limit) {
    return std::nullopt;
  }
  return negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
}

}  // namespace protocol
