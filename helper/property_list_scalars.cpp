#include "helper/property_list_scalars.h"

#include <array>
#include <bit>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <limits>

#include "protocol/base64.h"

namespace helper {
namespace {

// The parser's dates count seconds from 2001-01-01, which is this many
// seconds after 1970-01-01.
constexpr std::int64_t kReferenceDateOffset = 978307200;

// What a byte of text is written as, when not as itself. A carriage return
// is written as a reference, since XML reads a literal one as a line feed.
const char* referenceFor(char byte) {
  switch (byte) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '\r':
      return "&#13;";
    default:
      return nullptr;
  }
}

// The text with '&', '<', '>' and carriage returns written as references.
std::string withMarkupAsReferences(std::string_view text) {
  std::string written;
  written.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    if (const char* reference = referenceFor(text[index])) {
      written.append(text.substr(copied, index - copied));
      written += reference;
      copied = index + 1;
    }
  }
  written.append(text.substr(copied));
  return written;
}

// The text of a number or date as the parser reads it: written with
// references, without the white space it skips first.
std::string parserTextOf(std::string_view text) {
  const std::string written = withMarkupAsReferences(text);
  const std::size_t start = written.find_first_not_of(" \t\r\n");
  return start == std::string::npos ? std::string() : written.substr(start);
}

void appendBigEndian(std::vector<std::uint8_t>& bytes, std::uint64_t value, int size) {
  for (int shift = (size - 1) * 8; shift >= 0; shift -= 8) {
    bytes.push_back(static_cast<std::uint8_t>(value >> shift));
  }
}

// A node that the plist_new_ functions cannot make (an integer above the
// signed range, which the parser keeps marked as unsigned; a date beyond the
// 32-bit seconds plist_new_date takes): the one object of a binary list
// written here, read by the parser. Its bytes are ours, not the client's.
PropertyList nodeOfBinaryObject(std::uint8_t marker, std::uint64_t value, int size) {
  std::vector<std::uint8_t> list = {'b', 'p', 'l', 'i', 's', 't', '0', '0', marker};
  appendBigEndian(list, 0, size - 8);
  appendBigEndian(list, value, 8);
  const std::uint64_t offsetTable = list.size();
  list.push_back(8);                            // the object's offset
  list.insert(list.end(), {0, 0, 0, 0, 0, 0});  // unused, sort version
  list.push_back(1);                            // offset size
  list.push_back(1);                            // reference size
  appendBigEndian(list, 1, 8);                  // objects
  appendBigEndian(list, 0, 8);                  // the root object
  appendBigEndian(list, offsetTable, 8);
  plist_t node = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(list.data()), static_cast<std::uint32_t>(list.size()), &node);
  return PropertyList(node);
}

// What each byte is to the parser's base64 decoder: its value in the
// alphabet, or one of these.
constexpr std::int8_t kOutsideAlphabet = -1;  // passed over
constexpr std::int8_t kPadding = -2;
constexpr std::int8_t kReference = -3;  // read as a reference, letter by letter

constexpr std::array<std::int8_t, 256> kBase64Values = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(kOutsideAlphabet);
  for (std::size_t index = 0; index < protocol::kBase64Alphabet.size(); ++index) {
    values[static_cast<std::uint8_t>(protocol::kBase64Alphabet[index])] = static_cast<std::int8_t>(index);
  }
  values['='] = kPadding;
  for (const char byte : {'&', '<', '>', '\r'}) {
    values[static_cast<std::uint8_t>(byte)] = kReference;
  }
  return values;
}();

int base64Value(char character) { return kBase64Values[static_cast<std::uint8_t>(character)]; }

}  // namespace

// An optional sign, then what strtoull reads in base 0 (which takes a sign
// of its own); a negative value is kept as its two's complement.
PropertyList integerNode(std::string_view text) {
  const std::string number = parserTextOf(text);
  const char* digits = number.c_str();
  const bool negative = *digits == '-';
  if (*digits == '-' || *digits == '+') {
    ++digits;
  }
  const std::uint64_t value = std::strtoull(digits, nullptr, 0);
  if (!negative && value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    constexpr std::uint8_t kSixteenByteInteger = 0x14;
    return nodeOfBinaryObject(kSixteenByteInteger, value, 16);
  }
  return PropertyList(plist_new_uint(negative ? 0 - value : value));
}

PropertyList realNode(std::string_view text) {
  const std::string number = parserTextOf(text);
  return PropertyList(plist_new_real(number.empty() ? 0.0 : std::atof(number.c_str())));
}

// Fields that strptime does not reach stay 0, and are counted as they stand
// (a day of 0 is the last of the month before).
PropertyList dateNode(std::string_view text) {
  const std::string date = parserTextOf(text);
  std::int64_t secondsSince1970 = 0;
  if (date.size() >= 11 && date.size() < 32) {
    std::tm fields{};
    ::strptime(date.c_str(), "%Y-%m-%dT%H:%M:%SZ", &fields);
    secondsSince1970 = ::timegm(&fields);
  }
  const std::int64_t seconds = secondsSince1970 - kReferenceDateOffset;
  if (seconds < INT32_MIN || seconds > INT32_MAX) {
    constexpr std::uint8_t kEightByteDate = 0x33;
    return nodeOfBinaryObject(kEightByteDate, std::bit_cast<std::uint64_t>(static_cast<double>(seconds)), 8);
  }
  return PropertyList(plist_new_date(static_cast<std::int32_t>(seconds), 0));
}

void DataElementReader::reserveFor(std::size_t listSize) { bytes_.reserve(listSize / 4 * 3 + 3); }

void DataElementReader::start() {
  bytes_.clear();
  groupSize_ = 0;
}

// The text arrives decoded; the parser saw '&', '<', '>' and carriage
// returns as references, whose letters are in the alphabet. Four letters
// from the start of a group, the common case, become three bytes at once.
void DataElementReader::add(std::string_view text) {
  const char* next = text.data();
  const char* const end = next + text.size();
  while (next != end) {
    if (groupSize_ == 0) {
      for (; end - next >= 4; next += 4) {
        const int values[4] = {base64Value(next[0]), base64Value(next[1]), base64Value(next[2]),
                               base64Value(next[3])};
        if ((values[0] | values[1] | values[2] | values[3]) < 0) {
          break;
        }
        const auto bits = static_cast<std::uint32_t>(values[0] << 18 | values[1] << 12 | values[2] << 6 | values[3]);
        bytes_.push_back(static_cast<std::uint8_t>(bits >> 16));
        bytes_.push_back(static_cast<std::uint8_t>(bits >> 8));
        bytes_.push_back(static_cast<std::uint8_t>(bits));
      }
      if (next == end) {
        return;
      }
    }
    addCharacter(*next++);
  }
}

void DataElementReader::addCharacter(char character) {
  const int value = base64Value(character);
  if (value != kReference) {
    addValue(value);
    return;
  }
  for (const char* letter = referenceFor(character); *letter != '\0'; ++letter) {
    addValue(base64Value(*letter));
  }
}

// A group of four values gives a byte for each two neighbours that are not
// padding.
// A reference's '&' is outside the alphabet too.
void DataElementReader::addValue(int value) {
  if (value < 0 && value != kPadding) {
    return;
  }
  group_[groupSize_++] = value;
  if (groupSize_ < 4) {
    return;
  }
  groupSize_ = 0;
  if (group_[0] >= 0 && group_[1] >= 0) {
    bytes_.push_back(static_cast<std::uint8_t>(((group_[0] << 2) + (group_[1] >> 4)) & 0xFF));
  }
  if (group_[1] >= 0 && group_[2] >= 0) {
    bytes_.push_back(static_cast<std::uint8_t>(((group_[1] << 4) + (group_[2] >> 2)) & 0xFF));
  }
  if (group_[2] >= 0 && group_[3] >= 0) {
    bytes_.push_back(static_cast<std::uint8_t>(((group_[2] << 6) + group_[3]) & 0xFF));
  }
}

PropertyList DataElementReader::node() const {
  static const char kNoBytes = 0;
  const char* bytes = bytes_.empty() ? &kNoBytes : reinterpret_cast<const char*>(bytes_.data());
  return PropertyList(plist_new_data(bytes, bytes_.size()));
}

}  // namespace helper
