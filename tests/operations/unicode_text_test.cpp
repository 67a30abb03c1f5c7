#include "protocol/unicode_text.h"

#include <gtest/gtest.h>

namespace helper {
namespace {

TEST(UnicodeText, ValidUTF8) {
  const std::vector<std::pair<std::string, bool>> cases{
      {"", true},
      {std::string("nul \0 inside", 12), true},
      {"h\xC3\xA9llo \xE2\x82\xAC \xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},        // U+10FFFF
      {"\x80", false},                    // stray continuation byte
      {"\xC3", false},                    // cut short
      {"\xE2\x82", false},                // cut short
      {"\xC0\xAF", false},                // overlong "/"
      {"\xE0\x80\xAF", false},            // overlong "/"
      {"\xED\xA0\x80", false},            // surrogate U+D800
      {"\xF4\x90\x80\x80", false},        // above U+10FFFF
      {"\xF8\x88\x80\x80\x80", false},    // five-byte form
      {"\xFF", false},
      {"ok\xC3(", false},                 // lead byte without its continuation
  };
  for (const auto& [bytes, valid] : cases) {
    EXPECT_EQ(protocol::isValidUTF8(bytes), valid) << ::testing::PrintToString(bytes);
  }
}

TEST(UnicodeText, TrimsUnicodeWhiteSpaceAndLineBreaksAtBothEndsOnly) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  line \n", "line"},
      {"a \n b", "a \n b"},
      // U+0085, U+00A0, U+1680, U+2000, U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
      {"\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80x\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F"
       "\xE3\x80\x80",
       "x"},
      // U+200B and U+FEFF are not white space in this sense.
      {"\xE2\x80\x8B x \xEF\xBB\xBF", "\xE2\x80\x8B x \xEF\xBB\xBF"},
      {"\xC3\xA9t\xC3\xA9 ", "\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& [text, trimmed] : cases) {
    EXPECT_EQ(protocol::trimmingWhitespacesAndNewlines(text), trimmed) << ::testing::PrintToString(text);
  }
}

}  // namespace
}  // namespace helper
