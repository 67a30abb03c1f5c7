// The tree built from expat's reading of an XML list must be the one the
// property-list parser makes of the same elements and text. Each list below
// is written as the parser was given lists before: elements without
// attributes, text with '&', '<', '>' and carriage returns as references,
// nothing else. So the parser's own tree of the same text is the expected
// one; the cases cover the parser's rules for structure and its reading of
// each kind of value.

#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/platform_error.h"
#include "protocol/privileged_helper_error.h"
#include "helper/xml_property_list_gate.h"
#include "property_list_test_data.h"

namespace helper {
namespace {

using testing::bytesOf;

// The tree in the binary format, which keeps every bit of every value (an
// integer's width, a date's fraction), or "refused".
std::string binaryOf(plist_t tree) {
  if (tree == nullptr) {
    return "refused";
  }
  char* binary = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(tree, &binary, &length);
  std::string bytes(binary, length);
  std::free(binary);
  return bytes;
}

std::string parserTreeOf(const std::string& xml) {
  plist_t tree = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &tree);
  std::string binary = binaryOf(tree);
  plist_free(tree);
  return binary;
}

std::string builtTreeOf(XMLPropertyListReader& reader, const std::string& xml) {
  try {
    return binaryOf(reader.read(bytesOf(xml)).get());
  } catch (const PlatformError& error) {
    EXPECT_STREQ(error.what(),
                 "The property list could not be read: the data is not a well-formed XML or binary property list.");
    return "refused";
  }
}

std::vector<std::string> valuesIn(const std::string& element, const std::vector<std::string>& texts) {
  std::vector<std::string> lists;
  for (const std::string& text : texts) {
    lists.push_back("<plist><array><" + element + ">" + text + "</" + element + "></array></plist>");
  }
  return lists;
}

std::vector<std::string> structures() {
  return {
      "<plist><dict><key>a</key><integer>1</integer><key>b</key><array><true></true><false></false></array></dict>"
      "</plist>",
      "<dict><key>a</key><string>no plist element</string></dict>",
      "<plist>\n\t <dict> \n<key>a</key>\n <string> kept </string>\n</dict>\n</plist>",
      "<plist><array><key>a key outside a dictionary</key></array></plist>",
      "<plist><dict><key>a</key><key>a key as a value</key><key>c</key><true></true></dict></plist>",
      "<plist><dict><key>a</key><integer>1</integer><key>dropped</key></dict></plist>",
      "<plist><dict><key>a</key><integer>1</integer><key>a</key><string>the later one</string></dict></plist>",
      "<plist><dict><key>a</key><plist><array><plist><integer>3</integer></plist></array></plist></dict></plist>",
      "<plist><string>the first value</string><unknown></unknown></plist>",
      "<plist><array></array><unknown>text</unknown></plist>",
      "<plist><plist><key>a key as the list</key></plist></plist>",
      "<plist><dict><key></key><string></string><key>i</key><integer></integer><key>r</key><real></real>"
      "<key>d</key><data></data><key>t</key><date></date></dict></plist>",
      "<plist><array><string>&amp;&lt;&gt;&#13;\t\u20AC</string></array></plist>",
      // Refused.
      "<plist></plist>",
      "<plist><dict><plist></plist></dict></plist>",
      "<plist><dict><string>a value without a key</string></dict></plist>",
      "<plist><dict>text</dict></plist>",
      "<plist><array>&#13;</array></plist>",
      "<plist>x<array></array></plist>",
      "<plist><array><string>a<b></b></string></array></plist>",
      "<plist><array><true>x<b></b></true></array></plist>",
      "<plist><array><unknown></unknown></array></plist>",
      "<plist><array><Array></Array></array></plist>",
  };
}

TEST(PropertyListTree, IsTheParsersTreeOfTheSameText) {
  std::vector<std::string> lists = structures();
  const auto addValues = [&lists](const std::string& element, const std::vector<std::string>& texts) {
    const std::vector<std::string> more = valuesIn(element, texts);
    lists.insert(lists.end(), more.begin(), more.end());
  };
  addValues("integer", {"42", " \n\t42 ", "-1", "+7", "0x1F", "010", "--5", "-+5", "9223372036854775807",
                        "9223372036854775808", "18446744073709551615", "99999999999999999999999",
                        "-9223372036854775808", "12abc", "abc", "1&lt;2", "&#13;5", "&amp;5"});
  addValues("real", {"1.5", " -2e3", "nan", "-inf", "0x1p4", "1,5", "abc", "1e999", "&#13;2", ".5e-3"});
  addValues("data", {"AAEC", " AA EC\n", "AA==", "A=B=", "AAE", "!!!", "&amp;&lt;&gt;", "QUJD\nREVG", "&#13;AAA"});
  addValues("date", {"2001-01-01T00:00:00Z", "2024-02-29T12:34:56Z", "1900-01-01T00:00:00Z", "9999-12-31T23:59:59Z",
                     "0001-01-01T00:00:00Z", "2020-13-01T00:00:00Z", "2020-02-30T00:00:00Z", "garbage text",
                     "short", "2020-01-01", "2038-01-19T03:14:08Z", "2020-01-01T00:00:60Z",
                     " 2020-01-01T00:00:00Z", "2020-01-01T00:00:00Z and more than thirty-one"});
  addValues("string", {"", " ", "a&amp;b", "&#13;\n"});
  // One reader for all, as for the lists of one request: its parser is
  // reset between them, after refusals too.
  XMLPropertyListReader reader;
  for (const std::string& xml : lists) {
    SCOPED_TRACE(xml);
    EXPECT_EQ(builtTreeOf(reader, xml), parserTreeOf(xml));
  }
}

// A reading that expat stopped half way leaves nothing behind for the next.
TEST(PropertyListTree, ReaderReadsAfterAStoppedReading) {
  XMLPropertyListReader reader;
  std::string tooDeep = "<plist>";
  for (int level = 0; level < 300; ++level) {
    tooDeep += "<array>";
  }
  EXPECT_THROW(reader.read(bytesOf(tooDeep)), PlatformError);
  EXPECT_THROW(reader.read(bytesOf("<plist><array><string>unclosed</array></plist>")), PlatformError);
  const std::string list = "<plist><dict><key>a</key><string>b</string></dict></plist>";
  EXPECT_EQ(builtTreeOf(reader, list), parserTreeOf(list));
}

}  // namespace
}  // namespace helper
