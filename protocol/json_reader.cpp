/*
 * Parses a JSON document in one pass and reports what it finds as events, keeping no tree.
 * JsonReader runs as a loop of steps instead of recursing: readValue consumes a scalar or opens a
 * container, closeAfterValue then closes whatever ends there and moves on to the next value, and
 * the kinds of the open containers sit in a fixed bit set. Reading stops at the first syntax
 * error, which is reported through syntaxError, or when an event returns false, which is not.
 * Strings arrive as views that may point into a reused buffer, so an event must copy what it
 * keeps.
 */
#include "protocol/json_reader.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <system_error>

#include "protocol/unicode_text.h"

namespace protocol {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Bytes that stand for themselves inside a string: everything but the quote,
// the backslash and the control characters (UTF-8 is checked per run).
constexpr std::array<bool, 256> makePlainStringBytes() {
  std::array<bool, 256> plain{};
  for (std::size_t byte = 0x20; byte < plain.size(); ++byte) {
    plain[byte] = byte != '"' && byte != '\\';
  }
  return plain;
}

constexpr std::array<bool, 256> kPlainStringBytes = makePlainStringBytes();

constexpr std::uint64_t kEveryByte = 0x0101010101010101;
constexpr std::uint64_t kHighBits = 0x8080808080808080;

// Whether some byte of word is below n (n <= 128); exact, without branches.
constexpr bool hasByteBelow(std::uint64_t word, std::uint8_t n) {
  // A byte below n borrows when n is subtracted, which sets its high bit, while ~word drops bytes
  // that had that bit already. A borrow can disturb a higher byte only if a lower one truly was
  // below n, so the answer stays right.
  return ((word - kEveryByte * n) & ~word & kHighBits) != 0;
}

// Whether all eight bytes of word are plain string bytes, a byte at a time
// being the slow part of reading a long base64 text.
constexpr bool isPlainStringWord(std::uint64_t word) {
  // XOR with a repeated character turns the matching bytes into 0, so "below 1" tests for
  // equality.
  return !hasByteBelow(word, 0x20) && !hasByteBelow(word ^ (kEveryByte * '"'), 1) &&
         !hasByteBelow(word ^ (kEveryByte * '\\'), 1);
}

bool isDigit(char character) { return character >= '0' && character <= '9'; }

bool isWhitespace(char character) {
  return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

std::optional<char32_t> hexDigitValue(char character) {
  if (isDigit(character)) {
    return character - '0';
  }
  if (character >= 'a' && character <= 'f') {
    return character - 'a' + 10;
  }
  if (character >= 'A' && character <= 'F') {
    return character - 'A' + 10;
  }
  return std::nullopt;
}

// Expects a code point that is no surrogate and at most 0x10FFFF, which readUnicodeEscape ensures.
// U+00E9 becomes C3 A9: 0xC0 | 3, then 0x80 | 0x29.
void appendUTF8(char32_t codePoint, std::string& text) {
  if (codePoint < 0x80) {
    text += static_cast<char>(codePoint);
  } else if (codePoint < 0x800) {
    text += static_cast<char>(0xC0 | (codePoint >> 6));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else if (codePoint < 0x10000) {
    text += static_cast<char>(0xE0 | (codePoint >> 12));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (codePoint >> 18));
    text += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (codePoint & 0x3F));
  }
}

// The power of ten of the first significant digit of a JSON number that is
// not zero: 2 for "123.4", -2 for "0.05e0", 5 for "1e5"; saturated at the
// 64-bit range, beyond which only its sign matters.
std::int64_t leadingDigitPower(std::string_view number) {
  const std::size_t exponentStart = number.find_first_of("eE");
  const std::string_view significand = number.substr(0, exponentStart);
  const std::size_t point = std::min(significand.find('.'), significand.size());
  // Finds a digit only in a number that is not zero; exceedsDoubleRange calls this just after a
  // range error, which a zero cannot raise.
  const std::size_t lead = significand.find_first_of("123456789");
  // In "0.001" the point is at 1 and the digit at 4, giving -3; in "250" the missing point counts
  // as index 3, giving 2.
  const std::int64_t power =
      lead < point ? static_cast<std::int64_t>(point - lead - 1) : -static_cast<std::int64_t>(lead - point);
  if (exponentStart == std::string_view::npos) {
    return power;
  }
  std::string_view exponentText = number.substr(exponentStart + 1);
  // from_chars accepts a minus but no plus. The grammar guarantees a digit after the sign, so
  // front stays valid.
  if (exponentText.front() == '+') {
    exponentText.remove_prefix(1);
  }
  std::int64_t exponent = 0;
  if (std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent).ec ==
      std::errc::result_out_of_range) {
    return exponentText.front() == '-' ? INT64_MIN : INT64_MAX;
  }
  // Tested before adding, as signed overflow would be undefined; the subtraction itself cannot
  // overflow for a positive exponent.
  if (exponent > 0 && power > INT64_MAX - exponent) {
    return INT64_MAX;
  }
  if (exponent < 0 && power < INT64_MIN - exponent) {
    return INT64_MIN;
  }
  return power + exponent;
}

// Whether a number in JSON's grammar is too large in magnitude for a double;
// one too small for a double reads as zero and is fine.
bool exceedsDoubleRange(std::string_view number) {
  double value = 0;
  const std::errc error = std::from_chars(number.data(), number.data() + number.size(), value).ec;
  // from_chars gives the same error for overflow and underflow. The leading power tells them
  // apart: "1e400" has 400 and is refused, "1e-400" has -400 and passes.
  return error == std::errc::result_out_of_range && leadingDigitPower(number) > 0;
}

class JsonReader {
 public:
  JsonReader(std::string_view document, JsonEvents& events) : document_(document), events_(events) {}

  bool read() {
    if (document_.starts_with(kByteOrderMark)) {
      // The mark still counts in the byte offsets of error messages.
      position_ = kByteOrderMark.size();
    }
    // For "[1]" the first round opens the array and asks for a value; the second reads 1, and
    // closeAfterValue ends the array and finds the end of the document.
    Step step = Step::valueFollows;
    while (step == Step::valueFollows) {
      skipWhitespace();
      step = readValue();
      if (step == Step::valueRead) {
        step = closeAfterValue();
      }
    }
    return step == Step::documentRead;
  }

 private:
  enum class Step { failed, valueFollows, valueRead, documentRead };

  static Step stepAfter(bool succeeded) { return succeeded ? Step::valueRead : Step::failed; }

  bool atEnd() const { return position_ == document_.size(); }
  bool at(char character) const { return !atEnd() && document_[position_] == character; }

  bool take(char character) {
    if (!at(character)) {
      return false;
    }
    ++position_;
    return true;
  }

  void skipWhitespace() {
    while (!atEnd() && isWhitespace(document_[position_])) {
      ++position_;
    }
  }

  void skipDigits() {
    while (!atEnd() && isDigit(document_[position_])) {
      ++position_;
    }
  }

  bool syntaxErrorAt(std::size_t offset, std::string_view expected) {
    std::string description = "syntax error at byte " + std::to_string(offset) + ": ";
    if (offset == document_.size()) {
      description += "unexpected end of input, ";
    }
    description += expected;
    events_.syntaxError(std::move(description));
    return false;
  }

  bool syntaxError(std::string_view expected) { return syntaxErrorAt(position_, expected); }

  Step readValue() {
    if (atEnd()) {
      syntaxError("expected a value");
      return Step::failed;
    }
    switch (document_[position_]) {
      case '{':
        return openContainer(true);
      case '[':
        return openContainer(false);
      case '"': {
        std::string_view text;
        return stepAfter(readString(text) && events_.string(text));
      }
      case 't':
        return stepAfter(readLiteral("true") && events_.boolean(true));
      case 'f':
        return stepAfter(readLiteral("false") && events_.boolean(false));
      case 'n':
        return stepAfter(readLiteral("null") && events_.null());
      default:
        return readNumber();
    }
  }

  // An empty container is a whole value; otherwise its first value follows.
  Step openContainer(bool object) {
    // Checked before the write below, which would otherwise pass the end of objectAtDepth_.
    if (depth_ == kJsonNestingLimit) {
      syntaxError("nesting deeper than " + std::to_string(kJsonNestingLimit) + " levels");
      return Step::failed;
    }
    objectAtDepth_[depth_++] = object;
    ++position_;
    if (!(object ? events_.startObject() : events_.startArray())) {
      return Step::failed;
    }
    skipWhitespace();
    if (at(object ? '}' : ']')) {
      return stepAfter(closeContainer());
    }
    // The first member's name and colon are read here, so that valueFollows means the same for
    // objects and arrays: a value comes next.
    if (object && !readMemberName("expected a member name or '}'")) {
      return Step::failed;
    }
    return Step::valueFollows;
  }

  bool closeContainer() {
    ++position_;
    // The level is lowered first because the flag of the innermost container sits at depth_ - 1.
    --depth_;
    return objectAtDepth_[depth_] ? events_.endObject() : events_.endArray();
  }

  // After a value: closes the containers that end here, up to the separator
  // before the next value or the end of the document.
  Step closeAfterValue() {
    for (;;) {
      skipWhitespace();
      if (depth_ == 0) {
        // syntaxError returns false, so the condition holds only at the end of the text; a second
        // top-level value is refused.
        return atEnd() || syntaxError("expected the end of the document") ? Step::documentRead : Step::failed;
      }
      const bool object = objectAtDepth_[depth_ - 1];
      if (take(',')) {
        // A comma commits to another value: in {"a":1,} the name is missing here, and in [1,]
        // readValue fails on the bracket.
        return !object || readMemberName("expected a member name") ? Step::valueFollows : Step::failed;
      }
      if (!at(object ? '}' : ']')) {
        syntaxError(object ? "expected ',' or '}'" : "expected ',' or ']'");
        return Step::failed;
      }
      if (!closeContainer()) {
        return Step::failed;
      }
    }
  }

  bool readMemberName(std::string_view expected) {
    skipWhitespace();
    if (!at('"')) {
      return syntaxError(expected);
    }
    std::string_view name;
    // The name must be delivered before the value is read, since a later string with escapes
    // reuses scratch_.
    if (!readString(name) || !events_.key(name)) {
      return false;
    }
    skipWhitespace();
    return take(':') || syntaxError("expected ':'");
  }

  bool readLiteral(std::string_view literal) {
    // Near the end substr yields fewer characters and the comparison fails. Letters after the
    // literal, as in "trues", are left for closeAfterValue to refuse.
    if (document_.substr(position_, literal.size()) != literal) {
      return syntaxError("expected a value");
    }
    position_ += literal.size();
    return true;
  }

  // -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?
  Step readNumber() {
    const std::size_t start = position_;
    take('-');
    // A leading 0 stands alone: of "01" only the 0 is taken, and closeAfterValue refuses the 1.
    if (!take('0')) {
      if (atEnd() || document_[position_] < '1' || document_[position_] > '9') {
        // Nothing consumed means that no value starts here at all; after a minus only the digit is
        // lacking.
        syntaxError(position_ == start ? "expected a value" : "expected a digit");
        return Step::failed;
      }
      skipDigits();
    }
    if (take('.') && !readDigits()) {
      return Step::failed;
    }
    if (take('e') || take('E')) {
      if (!take('+')) {
        take('-');
      }
      if (!readDigits()) {
        return Step::failed;
      }
    }
    const std::string_view number = document_.substr(start, position_ - start);
    if (exceedsDoubleRange(number)) {
      syntaxErrorAt(start, "number too large for a double");
      return Step::failed;
    }
    return stepAfter(events_.number(number));
  }

  bool readDigits() {
    if (atEnd() || !isDigit(document_[position_])) {
      return syntaxError("expected a digit");
    }
    skipDigits();
    return true;
  }

  // At the opening quote. A string without escapes is viewed in place; one with
  // escapes is unescaped into scratch_.
  bool readString(std::string_view& text) {
    const std::size_t start = ++position_;
    std::size_t unescapedFrom = start;
    bool escaped = false;
    for (;;) {
      if (!skipPlainRun()) {
        return false;
      }
      if (atEnd()) {
        return syntaxError("expected '\"' to end the string");
      }
      const char character = document_[position_];
      if (character == '"') {
        break;
      }
      // skipPlainRun stops at a quote, a backslash, a control character or the end, so only the
      // control character is left.
      if (character != '\\') {
        return syntaxError("control character in a string");
      }
      if (!escaped) {
        scratch_.clear();
        escaped = true;
      }
      // For a\nb the run "a" is copied here, readEscape adds the line break, and "b" follows after
      // the loop.
      scratch_.append(document_.substr(unescapedFrom, position_ - unescapedFrom));
      if (!readEscape()) {
        return false;
      }
      unescapedFrom = position_;
    }
    if (escaped) {
      scratch_.append(document_.substr(unescapedFrom, position_ - unescapedFrom));
      text = scratch_;
    } else {
      text = document_.substr(start, position_ - start);
    }
    ++position_;
    return true;
  }

  // Skips the bytes up to the next quote, backslash or control character; a
  // run may not end inside a UTF-8 sequence, as those bytes are all ASCII.
  bool skipPlainRun() {
    const std::size_t start = position_;
    std::uint64_t seen = 0;
    std::uint64_t word = 0;
    // Eight bytes at a time while they are plain. memcpy reads a word at any alignment, and byte
    // order does not matter as the tests treat the bytes alike.
    while (document_.size() - position_ >= sizeof word) {
      std::memcpy(&word, document_.data() + position_, sizeof word);
      if (!isPlainStringWord(word)) {
        break;
      }
      seen |= word;
      position_ += sizeof word;
    }
    while (!atEnd()) {
      const auto byte = static_cast<unsigned char>(document_[position_]);
      if (!kPlainStringBytes[byte]) {
        break;
      }
      seen |= byte;
      ++position_;
    }
    // A run without a high bit is ASCII and needs no check. The reported offset is the start of
    // the run, not of the bad byte.
    if ((seen & kHighBits) != 0 && !isValidUTF8(document_.substr(start, position_ - start))) {
      return syntaxErrorAt(start, "invalid UTF-8 in a string");
    }
    return true;
  }

  // At the backslash; appends what the escape stands for to scratch_.
  bool readEscape() {
    ++position_;
    if (atEnd()) {
      return syntaxError("expected an escaped character");
    }
    const char character = document_[position_++];
    switch (character) {
      case '"':
      case '\\':
      case '/':
        scratch_ += character;
        return true;
      case 'b':
        scratch_ += '\b';
        return true;
      case 'f':
        scratch_ += '\f';
        return true;
      case 'n':
        scratch_ += '\n';
        return true;
      case 'r':
        scratch_ += '\r';
        return true;
      case 't':
        scratch_ += '\t';
        return true;
      case 'u':
        return readUnicodeEscape();
      default:
        return syntaxErrorAt(position_ - 1, "invalid escape");
    }
  }

  // After "\u": four hex digits, and for a high surrogate the "\u" escape of
  // the low surrogate that completes the pair.
  bool readUnicodeEscape() {
    const std::optional<char32_t> unit = readHexUnit();
    if (!unit) {
      return false;
    }
    char32_t codePoint = *unit;
    if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
      // The escape is six bytes long, so this is the offset of its backslash.
      return syntaxErrorAt(position_ - 6, "low surrogate without a high surrogate before it");
    }
    if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
      if (!(take('\\') && take('u'))) {
        return syntaxError("expected the \\u escape of a low surrogate");
      }
      const std::optional<char32_t> low = readHexUnit();
      if (!low) {
        return false;
      }
      if (*low < 0xDC00 || *low > 0xDFFF) {
        return syntaxErrorAt(position_ - 6, "expected the \\u escape of a low surrogate");
      }
      // The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (*low - 0xDC00);
    }
    appendUTF8(codePoint, scratch_);
    return true;
  }

  std::optional<char32_t> readHexUnit() {
    char32_t unit = 0;
    for (int count = 0; count < 4; ++count) {
      const std::optional<char32_t> digit = atEnd() ? std::nullopt : hexDigitValue(document_[position_]);
      if (!digit) {
        syntaxError("expected a hexadecimal digit");
        return std::nullopt;
      }
      unit = (unit << 4) | *digit;
      ++position_;
    }
    return unit;
  }

  // Borrowed, as is events_: both must outlive the reader.
  std::string_view document_;
  JsonEvents& events_;
  std::size_t position_ = 0;
  // True for an object, false for an array; entries from depth_ up are stale.
  std::bitset<kJsonNestingLimit> objectAtDepth_;
  std::size_t depth_ = 0;
  // Holds the last string with escapes; the view passed to an event points here until the next
  // such string.
  std::string scratch_;
};

}  // namespace

bool readJson(std::string_view document, JsonEvents& events) { return JsonReader(document, events).read(); }

}  // namespace protocol
