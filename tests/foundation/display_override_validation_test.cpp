/*
 * Checks how validateDisplayOverride judges a display override property list against an expected
 * vendor and product ID. Most lists start as XML text, and several tests judge that text and its
 * binary conversion alike, so both forms are held to one verdict. Lists with keys that are not
 * strings are put together object by object in the binary format. Each list goes through
 * verdictFor, which turns the outcome into a Verdict, so a list that breaks a rule can be told
 * from one that does not parse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper/display_override_validation.h"
#include "helper/protocol_types.h"
#include "property_list_test_data.h"

namespace helper {
namespace {

constexpr std::int64_t kVendor = 1552;
constexpr std::int64_t kProduct = 40960;

enum class Verdict { accepted, invalidDisplayOverride, parserError };

// GoogleTest finds this overload through the namespace of Verdict and then prints a word in
// failure messages, so it has to stay beside the enum.
void PrintTo(Verdict verdict, std::ostream* stream) {
  *stream << (verdict == Verdict::accepted ? "accepted"
              : verdict == Verdict::invalidDisplayOverride ? "invalidDisplayOverride"
                                                           : "parser error");
}

// The body is inserted without escaping, so callers pass finished markup. One test relies on this
// to produce unclosed XML.
std::string xmlPropertyList(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">)" +
         body + "</plist>\n";
}

std::string dict(const std::string& members) { return "<dict>" + members + "</dict>"; }

// Both parameters are whole value elements, tags included, so a case can change an ID's type as
// well as its number. The defaults repeat kVendor and kProduct and must change together with them.
std::string ids(const std::string& vendor = "<integer>1552</integer>",
                const std::string& product = "<integer>40960</integer>") {
  return "<key>DisplayVendorID</key>" + vendor + "<key>DisplayProductID</key>" + product;
}

using testing::binaryFromXML;
using testing::bytesOf;

// An exception of any other type leaves this function and fails the calling test. The expectations
// in the handlers do not abort, so a wrong error case or an empty parser message is reported and
// the verdict is still returned.
Verdict verdictFor(const Bytes& data, std::int64_t vendorID = kVendor, std::int64_t productID = kProduct) {
  try {
    validateDisplayOverride(data, vendorID, productID);
    return Verdict::accepted;
  } catch (const PrivilegedHelperError& error) {
    EXPECT_EQ(error.errorCase(), PrivilegedHelperError::Case::invalidDisplayOverride);
    return Verdict::invalidDisplayOverride;
  } catch (const PlatformError& error) {
    EXPECT_NE(std::string(error.what()), "");
    return Verdict::parserError;
  }
}

struct ValidationCase {
  const char* name;
  std::string body;
  Verdict verdict;
};

// ids() supplies two of the nine keys, the literals the other seven. The case that appends the key
// Other to this accepted set therefore has just that key as its reason for rejection.
const std::string kAllNineKeys = ids() +
                                 "<key>DisplayPixelDimensions</key><data>AAAPAAAACHA=</data>"
                                 "<key>DisplayProductName</key><string>Panel</string>"
                                 "<key>IODisplayEDID</key><data>AP///////wA=</data>"
                                 "<key>DisplayIsTV</key><false/>"
                                 "<key>default-resolution</key><array><integer>1</integer></array>"
                                 "<key>scale-resolutions</key><array><data>AAAPAAAACHA=</data><dict/></array>"
                                 "<key>target-default-ppmm</key><real>10.07</real>";

// The cases about key names keep both correct IDs and add one key, so the verdict rests on the
// name, which must match exactly in case and blanks. Reals are cut toward zero before comparing:
// 1552.9 becomes 1552 and matches, 1551.999 becomes 1551 and does not. A string with the right
// digits is not converted to a number.
std::vector<ValidationCase> validationCases() {
  return {
      {"only the two IDs", dict(ids()), Verdict::accepted},
      {"all nine allowed keys", dict(kAllNineKeys), Verdict::accepted},
      {"IDs as whole reals", dict(ids("<real>1552</real>", "<real>40960.0</real>")), Verdict::accepted},
      {"reals truncate toward zero", dict(ids("<real>1552.9</real>", "<real>40960.5</real>")), Verdict::accepted},
      {"empty dictionary", dict(""), Verdict::invalidDisplayOverride},
      {"vendor ID missing", dict("<key>DisplayProductID</key><integer>40960</integer>"), Verdict::invalidDisplayOverride},
      {"product ID missing", dict("<key>DisplayVendorID</key><integer>1552</integer>"), Verdict::invalidDisplayOverride},
      {"vendor ID differs", dict(ids("<integer>1553</integer>")), Verdict::invalidDisplayOverride},
      {"product ID differs", dict(ids("<integer>1552</integer>", "<integer>40961</integer>")),
       Verdict::invalidDisplayOverride},
      {"vendor ID as digit string", dict(ids("<string>1552</string>")), Verdict::invalidDisplayOverride},
      {"product ID as data", dict(ids("<integer>1552</integer>", "<data>AAA=</data>")), Verdict::invalidDisplayOverride},
      {"vendor ID as array", dict(ids("<array><integer>1552</integer></array>")), Verdict::invalidDisplayOverride},
      {"vendor ID as date", dict(ids("<date>2020-01-01T00:00:00Z</date>")), Verdict::invalidDisplayOverride},
      {"real just below the ID", dict(ids("<real>1551.999</real>")), Verdict::invalidDisplayOverride},
      {"key case variant", dict(ids() + "<key>displayVendorID</key><integer>1552</integer>"),
       Verdict::invalidDisplayOverride},
      {"key with trailing blank", dict(ids() + "<key>DisplayIsTV </key><true/>"), Verdict::invalidDisplayOverride},
      {"other key", dict(kAllNineKeys + "<key>Other</key><string/>"), Verdict::invalidDisplayOverride},
      {"top-level array", "<array>" + dict(ids()) + "</array>", Verdict::invalidDisplayOverride},
      {"top-level string", "<string>DisplayVendorID</string>", Verdict::invalidDisplayOverride},
      {"top-level number", "<integer>1552</integer>", Verdict::invalidDisplayOverride},
  };
}

TEST(DisplayOverrideValidation, XMLAndBinaryFormsGetTheSameVerdict) {
  for (const ValidationCase& validation : validationCases()) {
    SCOPED_TRACE(validation.name);
    const std::string xml = xmlPropertyList(validation.body);
    EXPECT_EQ(verdictFor(bytesOf(xml)), validation.verdict) << "XML";
    EXPECT_EQ(verdictFor(binaryFromXML(xml)), validation.verdict) << "binary";
  }
}

// Booleans count as the numbers 0 and 1.
TEST(DisplayOverrideValidation, BooleanIDsCompareAsZeroAndOne) {
  // Vendor reads as 1 and product as 0. Swapping the expected IDs must fail, which shows that the
  // booleans are compared and not just let through.
  const std::string xml = xmlPropertyList(dict(ids("<true/>", "<false/>")));
  EXPECT_EQ(verdictFor(bytesOf(xml), 1, 0), Verdict::accepted);
  EXPECT_EQ(verdictFor(binaryFromXML(xml), 1, 0), Verdict::accepted);
  EXPECT_EQ(verdictFor(bytesOf(xml), 0, 1), Verdict::invalidDisplayOverride);
}

// Integers compare as signed 64-bit values: an unsigned value above the
// signed range reads as its two's-complement bits, and a real outside the
// range never equals an ID.
TEST(DisplayOverrideValidation, NumbersCompareAsSigned64BitIntegerValues) {
  struct NumberCase {
    std::string vendor;
    std::int64_t vendorID;
    Verdict verdict;
  };
  // 18446744073709551615 is 2^64 - 1, whose 64 bits are all ones and read as -1 when signed.
  // 4294967295 is 2^32 - 1 and shares its low 32 bits with -1, so the row that sets the two
  // against each other would catch a comparison cut to 32 bits. -0.5 truncates to 0.
  const std::vector<NumberCase> cases = {
      {"<integer>4294967295</integer>", 4294967295, Verdict::accepted},
      {"<integer>-1</integer>", -1, Verdict::accepted},
      {"<integer>18446744073709551615</integer>", -1, Verdict::accepted},
      {"<integer>-1</integer>", 4294967295, Verdict::invalidDisplayOverride},
      {"<real>-0.5</real>", 0, Verdict::accepted},
      {"<real>1e300</real>", INT64_MAX, Verdict::invalidDisplayOverride},
      {"<real>-1e300</real>", INT64_MIN, Verdict::accepted},
  };
  for (const NumberCase& number : cases) {
    SCOPED_TRACE(number.vendor);
    const std::string xml = xmlPropertyList(dict(ids(number.vendor)));
    EXPECT_EQ(verdictFor(bytesOf(xml), number.vendorID), number.verdict) << "XML";
    EXPECT_EQ(verdictFor(binaryFromXML(xml), number.vendorID), number.verdict) << "binary";
  }
}

TEST(DisplayOverrideValidation, BytesThatDoNotParseFailWithTheParsersError) {
  // A valid list, cut in half for one case below. The binary format keeps the trailer that locates
  // its objects at the end, so the first half has lost it.
  const Bytes binary = binaryFromXML(xmlPropertyList(dict(ids())));
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", Bytes{}},
      {"text", bytesOf("DisplayVendorID = 1552")},
      {"JSON", bytesOf(R"({"DisplayVendorID":1552,"DisplayProductID":40960})")},
      {"unclosed XML", bytesOf(xmlPropertyList("<dict><key>DisplayVendorID</key>"))},
      {"truncated binary", Bytes(binary.begin(), binary.begin() + static_cast<std::ptrdiff_t>(binary.size() / 2))},
      {"binary magic only", bytesOf("bplist00")},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(verdictFor(bytes), Verdict::parserError);
  }
}

// The marker's low four bits hold a length up to 14; the value 15 means that an integer with the
// length follows. DisplayIsTV has 11 characters and starts with 0x5B, DisplayVendorID has 15 and
// starts with 0x5F, 0x10, 0x0F. That length gets one byte, so text must not exceed 255 characters.
Bytes asciiString(const std::string& text) {
  Bytes object = text.size() < 15 ? Bytes{static_cast<std::uint8_t>(0x50 | text.size())}
                                  : Bytes{0x5F, 0x10, static_cast<std::uint8_t>(text.size())};
  object.insert(object.end(), text.begin(), text.end());
  return object;
}

// {"DisplayVendorID": 1552, "DisplayProductID": 40960, <key>: <value>} in the
// binary format, with one-byte references.
Bytes binaryOverrideWithEntry(const Bytes& key, const Bytes& value) {
  // Object 0 is a dictionary of three entries: references 1 to 3 name the keys and 4 to 6 their
  // values in the same order, so inserting or moving an object means renumbering. The IDs are
  // big-endian: 0x06, 0x10 is 6 * 256 + 16 = 1552, and 0xA0, 0x00 is 160 * 256 = 40960.
  return testing::binaryPropertyListOf({{0xD3, 1, 2, 3, 4, 5, 6},
                                        asciiString("DisplayVendorID"),
                                        asciiString("DisplayProductID"),
                                        key,
                                        {0x11, 0x06, 0x10},
                                        {0x11, 0xA0, 0x00},
                                        value},
                                       1);
}

// The parser refuses a dictionary key that is not a string as damaged data,
// but the top level's keys not being strings is a rule of the check.
TEST(DisplayOverrideValidation, ABinaryTopLevelKeyThatIsNotAStringIsAnInvalidOverride) {
  const Bytes isTV = asciiString("DisplayIsTV");
  // Without this baseline a slip in the hand-built bytes, such as a wrong ID, could cause the
  // rejections below and go unnoticed.
  ASSERT_EQ(verdictFor(binaryOverrideWithEntry(isTV, {0x09})), Verdict::accepted) << "the fixture itself";
  const std::vector<std::pair<const char*, Bytes>> keys = {
      {"integer", {0x10, 0x07}},
      {"real", {0x23, 0x3F, 0xF0, 0, 0, 0, 0, 0, 0}},
      {"boolean", {0x09}},
      {"date", {0x33, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"data", {0x41, 'x'}},
      {"identifier", {0x80, 0x01}},
      {"array", {0xA0}},
      {"dictionary", {0xD0}},
  };
  for (const auto& [name, key] : keys) {
    SCOPED_TRACE(name);
    EXPECT_EQ(verdictFor(binaryOverrideWithEntry(key, {0x09})), Verdict::invalidDisplayOverride);
  }
  // Below the top level the check looks at nothing, but the parser cannot
  // represent such a dictionary and refuses the list.
  const Bytes nested = testing::binaryPropertyListOf(
      {{0xD3, 1, 2, 3, 4, 5, 6}, asciiString("DisplayVendorID"), asciiString("DisplayProductID"),
       asciiString("scale-resolutions"), {0x11, 0x06, 0x10}, {0x11, 0xA0, 0x00}, {0xD1, 7, 8}, {0x10, 0x07}, {0x09}},
      1);
  // Object 6, the value of scale-resolutions, is a dictionary whose key is object 7, an integer.
  // The top-level keys and both IDs are valid, so the nested key decides the verdict.
  EXPECT_EQ(verdictFor(nested), Verdict::parserError);
}

// The list is parsed before its top-level keys are judged: a list that is
// damaged anywhere fails with the parser's error, whether the damaged object
// comes before or after a key that is not a string.
TEST(DisplayOverrideValidation, ADamagedBinaryListWithAKeyThatIsNotAStringFailsWithTheParsersError) {
  const Bytes integerKey = {0x10, 0x07};
  const Bytes pastTheData = {0x5F, 0x11, 0x10, 0x00, 'x'};  // a string of 4096 bytes, one of them there
  // firstKey is paired with vendor and lastKey with lastValue, with the product entry intact
  // between them. Keys are laid out before values, so damage can be placed on either side of the
  // integer key.
  const auto overrideOf = [](const Bytes& firstKey, const Bytes& lastKey, const Bytes& vendor, const Bytes& lastValue) {
    return testing::binaryPropertyListOf(
        {{0xD3, 1, 2, 3, 4, 5, 6}, firstKey, asciiString("DisplayProductID"), lastKey, vendor, {0x11, 0xA0, 0x00},
         lastValue},
        1);
  };
  const Bytes vendorKey = asciiString("DisplayVendorID");
  const Bytes vendor = {0x11, 0x06, 0x10};
  ASSERT_EQ(verdictFor(overrideOf(vendorKey, asciiString("DisplayIsTV"), vendor, {0x09})), Verdict::accepted)
      << "the fixture itself";
  // Shows that the integer key alone gives invalidDisplayOverride, so the parserError verdicts
  // below can be put down to the damaged object.
  ASSERT_EQ(verdictFor(overrideOf(vendorKey, integerKey, vendor, {0x09})), Verdict::invalidDisplayOverride)
      << "the fixture with a key that is not a string";
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"the key first, its value damaged", overrideOf(integerKey, vendorKey, {0x09}, pastTheData)},
      {"the key first, a later key damaged", overrideOf(integerKey, pastTheData, {0x09}, vendor)},
      {"a damaged key first, the key last", overrideOf(pastTheData, integerKey, vendor, {0x09})},
      {"a damaged value first, the key last", overrideOf(vendorKey, integerKey, pastTheData, {0x09})},
      {"the key itself damaged", overrideOf(vendorKey, {0x4F, 0x11, 0x10, 0x00, 'x'}, vendor, {0x09})},
  };
  for (const auto& [name, list] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(verdictFor(list), Verdict::parserError);
  }
}

}  // namespace
}  // namespace helper
