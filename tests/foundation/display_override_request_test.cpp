/*
 * Tests the JSON form of a display override request in both directions. Reading goes through
 * decode, or through failureOf when an error is expected; small builders wrap a fragment in an
 * otherwise valid document, so that the fragment alone decides the outcome. The tests separate two
 * layers of failure: text that is not strict JSON is reported with a byte position, and a
 * well-formed document that breaks a rule is reported with the path of the member. Further tests
 * settle how repeated members are resolved, and that written requests read back with the same
 * changes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "helper/protocol_types.h"
#include "protocol/display_override_request.h"
#include "protocol/json_reader.h"
#include "tests/support/bytes_of.h"

namespace helper {
namespace {

// The view does not copy, so it is valid only while text lives and stays unchanged. Passing the
// size rather than relying on a terminator keeps NUL bytes and whatever follows them visible to
// the reader.
ByteView viewOf(const std::string& text) {
  return ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

using test_support::bytesOf;

protocol::PrivilegedDisplayOverrideRequest decode(const std::string& json) {
  return protocol::decodeDisplayOverrideRequest(viewOf(json));
}

// The description of the error that reading json fails with; the test fails
// when it reads.
std::string failureOf(const std::string& json) {
  try {
    // The result is dropped, since only the error matters. Exceptions of types other than
    // PlatformError are not caught here and fail the test by themselves.
    decode(json);
  } catch (const PlatformError& error) {
    return error.what();
  }
  ADD_FAILURE() << "read without error: " << json;
  // The empty description contains none of the expected parts, so the caller's own comparison
  // fails as well.
  return {};
}

// Wraps the members in a request with a single change, which is why the expected paths begin with
// changes[0].
std::string withChange(const std::string& changeMembers) {
  return R"({"changes":[{)" + changeMembers + R"(}],"enableDisplayResolution":false})";
}

// The productID is valid and vendorID comes last, so an error can only stem from the number handed
// in.
std::string withVendorID(const std::string& number) { return withChange(R"("productID":1,"vendorID":)" + number); }

TEST(DisplayOverrideRequestReading, ReadsEveryFieldOfAFullRequest) {
  // The three changes cover the ways bytes can be given: as base64, left out, and as null. The
  // last two both read as no value. The productID 4294967295 is the largest unsigned 32-bit number
  // and must not turn negative.
  const protocol::PrivilegedDisplayOverrideRequest request = decode(R"({
    "changes": [
      {"vendorID": 1552, "productID": 40960, "propertyListData": "PGRpY3Q+"},
      {"vendorID": 16, "productID": 17},
      {"vendorID": 0, "productID": 4294967295, "propertyListData": null}
    ],
    "enableDisplayResolution": true
  })");
  // The size is asserted, not just expected, because the lines below index into the vector and
  // must not run when it is shorter.
  ASSERT_EQ(request.changes.size(), 3u);
  EXPECT_TRUE(request.enableDisplayResolution);
  EXPECT_EQ(request.changes[0].vendorID, 1552);
  EXPECT_EQ(request.changes[0].productID, 40960);
  EXPECT_EQ(request.changes[0].propertyListData, std::optional<Bytes>(bytesOf("<dict>")));
  EXPECT_EQ(request.changes[1].vendorID, 16);
  EXPECT_FALSE(request.changes[1].propertyListData.has_value());
  EXPECT_EQ(request.changes[2].productID, 4294967295);
  EXPECT_FALSE(request.changes[2].propertyListData.has_value());
}

TEST(DisplayOverrideRequestReading, EmptyChangesWithoutResolutionIsAValidRequestThatChangesNothing) {
  const protocol::PrivilegedDisplayOverrideRequest request =
      decode(R"({"changes":[],"enableDisplayResolution":false})");
  EXPECT_TRUE(request.changes.empty());
  EXPECT_FALSE(request.enableDisplayResolution);
}

TEST(DisplayOverrideRequestReading, EmptyBase64IsPresentEmptyBytesNotARemoval) {
  const protocol::PrivilegedDisplayOverrideRequest request =
      decode(withChange(R"("vendorID":1,"productID":2,"propertyListData":"")"));
  // Empty bytes and no bytes are different requests, so has_value is checked before the content. A
  // reader that took "" for null would fail here.
  ASSERT_TRUE(request.changes[0].propertyListData.has_value());
  EXPECT_TRUE(request.changes[0].propertyListData->empty());
}

TEST(DisplayOverrideRequestReading, IgnoresUnknownMembersWhateverTheyHold) {
  // Several of the ignored names differ from real ones only in case and hold values of the wrong
  // type, so a reader that compared names without regard to case would throw. The "changes" inside
  // "extra" shows that a known name counts only at its own level.
  const protocol::PrivilegedDisplayOverrideRequest request = decode(R"({
    "version": 2, "extra": {"changes": "not this one", "deep": [[{"a": [1, {"b": null}]}]]},
    "changes": [{"vendorID": 1, "VendorID": "x", "productID": 2, "note": [true, {}], "propertyListdata": 5}],
    "enableDisplayResolution": false, "EnableDisplayResolution": 7
  })");
  ASSERT_EQ(request.changes.size(), 1u);
  EXPECT_EQ(request.changes[0].vendorID, 1);
  EXPECT_EQ(request.changes[0].productID, 2);
  EXPECT_FALSE(request.changes[0].propertyListData.has_value());
  EXPECT_FALSE(request.enableDisplayResolution);
}

// Identifiers are whole numbers in the signed 64-bit range, whatever their
// JSON spelling; the range of display IDs is checked later, not here.
TEST(DisplayOverrideRequestReading, ReadsEveryWholeNumberSpellingInRange) {
  // The value counts, not the spelling: 1.6e1 is 16 and 1000e-3 is 1. The entries at the ends of
  // the range cannot pass through a double, which has 53 bits of precision and would round
  // 9223372036854775807 up to 9223372036854775808. A zero stays zero whatever its exponent.
  const std::vector<std::pair<std::string, std::int64_t>> cases = {
      {"16", 16},
      {"16.0", 16},
      {"1.6e1", 16},
      {"1e3", 1000},
      {"1000e-3", 1},
      {"1E+2", 100},
      {"-0.0", 0},
      {"0e-999999", 0},
      {"-1", -1},
      {"4294967296", 4294967296},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775807.000", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9.223372036854775808e18", INT64_MIN},
      {"9.2e18", 9200000000000000000},
  };
  for (const auto& [number, expected] : cases) {
    SCOPED_TRACE(number);
    EXPECT_EQ(decode(withVendorID(number)).changes[0].vendorID, expected);
  }
}

TEST(DisplayOverrideRequestReading, RefusesNumbersThatAreNotWholeOrOutOfRange) {
  // As a double, 16.0000000000000001 would round to 16 and pass, so the fraction has to be judged
  // from the digits. The two 19-digit numbers lie one step outside the range, and
  // 18446744073709551616 is 2 to the power 64, which would wrap to 0. The last exponent does not
  // fit into 64 bits itself.
  const std::vector<std::string> numbers = {
      "1.5",  "16.0000000000000001", "9223372036854775808", "-9223372036854775809", "9.3e18",
      "1e19", "18446744073709551616", "1e-1",               "1e-99999999999999999999",
  };
  for (const std::string& number : numbers) {
    SCOPED_TRACE(number);
    // Finding the member path shows that the number was accepted as JSON and refused by the rule
    // for identifiers.
    EXPECT_NE(failureOf(withVendorID(number)).find("changes[0].vendorID"), std::string::npos);
  }
}

// Pairs a document with text its error must contain. The part is searched for, not compared whole,
// so an entry may give just the beginning of a reason.
struct RefusedDocument {
  std::string json;
  std::string descriptionPart;  // the member path and reason the error must name
};

TEST(DisplayOverrideRequestReading, RefusesEachBrokenRuleNamingTheMember) {
  // The entries go from the outside in: text that is not JSON, a wrong top level, wrong or missing
  // members of the request, then of a change. A required member that is null counts as present
  // with the wrong type, not as missing. The number 1e400 is refused as JSON because it exceeds a
  // double, whereas 1.5 is good JSON and fails only as an identifier.
  const std::vector<RefusedDocument> cases = {
      {"", "not valid JSON"},
      {"   ", "not valid JSON"},
      {"{", "not valid JSON"},
      {R"({"changes":[],"enableDisplayResolution":false} x)", "not valid JSON"},
      {R"({"changes":[],"enableDisplayResolution":false,})", "not valid JSON"},
      {"{\"changes\":[],\"enableDisplayResolution\":false,\"x\":\"\xff\"}", "not valid JSON"},
      {"{\"changes\":[],\"enableDisplayResolution\":false,\"x\":\"\xc3\x28\"}", "not valid JSON"},
      {R"({"changes":[], /* note */ "enableDisplayResolution":false})", "not valid JSON"},
      {withVendorID("1e400"), "not valid JSON"},
      {R"([{"changes":[],"enableDisplayResolution":false}])", "top level: expected an object, found an array"},
      {R"(["/Library/ColorSync/Profiles/a.icc"])", "top level: expected an object"},
      {R"("text")", "top level: expected an object, found a string"},
      {"16", "top level: expected an object, found a number"},
      {"true", "top level: expected an object, found a boolean"},
      {"null", "top level: expected an object, found null"},
      {R"({"enableDisplayResolution":false})", "changes: required member is missing"},
      {R"({"changes":null,"enableDisplayResolution":false})", "changes: expected an array, found null"},
      {R"({"changes":{},"enableDisplayResolution":false})", "changes: expected an array, found an object"},
      {R"({"changes":[]})", "enableDisplayResolution: required member is missing"},
      {R"({"changes":[],"enableDisplayResolution":null})", "enableDisplayResolution: expected true or false, found null"},
      {R"({"changes":[],"enableDisplayResolution":1})", "enableDisplayResolution: expected true or false, found a number"},
      {R"({"changes":[],"enableDisplayResolution":"true"})", "enableDisplayResolution: expected true or false, found a string"},
      {R"({"changes":[7],"enableDisplayResolution":false})", "changes[0]: expected an object, found a number"},
      {R"({"changes":[{"vendorID":1,"productID":2},[]],"enableDisplayResolution":false})",
       "changes[1]: expected an object, found an array"},
      {withChange(R"("productID":2)"), "changes[0].vendorID: required member is missing"},
      {withChange(R"("vendorID":1)"), "changes[0].productID: required member is missing"},
      {withVendorID("null"), "changes[0].vendorID: expected a whole number within the signed 64-bit range, found null"},
      {withVendorID(R"("16")"), "changes[0].vendorID: expected a whole number within the signed 64-bit range, found a string"},
      {withVendorID("true"), "changes[0].vendorID: expected a whole number within the signed 64-bit range, found a boolean"},
      {withVendorID("1.5"), "changes[0].vendorID: expected a whole number within the signed 64-bit range"},
      {withChange(R"("vendorID":1,"productID":2.5)"), "changes[0].productID: expected a whole number"},
      {withChange(R"("vendorID":1,"productID":2,"propertyListData":5)"),
       "changes[0].propertyListData: expected a base64 string or null, found a number"},
      {withChange(R"("vendorID":1,"productID":2,"propertyListData":["AA=="])"),
       "changes[0].propertyListData: expected a base64 string or null, found an array"},
  };
  for (const RefusedDocument& refused : cases) {
    SCOPED_TRACE(refused.json);
    const std::string description = failureOf(refused.json);
    EXPECT_NE(description.find(refused.descriptionPart), std::string::npos) << description;
  }
}

TEST(DisplayOverrideRequestReading, AViolationInTheLastChangeFailsTheWholeRequest) {
  // Only the third change is wrong, and the index in the path counts from zero. The two valid
  // changes before it are not delivered, as the error replaces the whole result.
  const std::string description = failureOf(R"({"changes":[
      {"vendorID":1,"productID":2},{"vendorID":3,"productID":4},{"vendorID":5,"productID":"6"}],
      "enableDisplayResolution":true})");
  EXPECT_NE(description.find("changes[2].productID"), std::string::npos) << description;
}

TEST(DisplayOverrideRequestReading, AcceptsOnlyStrictBase64) {
  // The pairs cover two, one and no padding characters. The last uses the digits 62 and 63: the
  // bits 111110 111111 111110 111111 regroup into the bytes fb ff bf.
  const std::vector<std::pair<std::string, std::string>> valid = {
      {"", ""}, {"QQ==", "A"}, {"QUI=", "AB"}, {"QUJD", "ABC"}, {"+/+/", "\xfb\xff\xbf"},
  };
  for (const auto& [text, bytes] : valid) {
    SCOPED_TRACE(text);
    EXPECT_EQ(decode(withChange(R"("vendorID":1,"productID":2,"propertyListData":")" + text + "\"")).changes[0].propertyListData,
              std::optional<Bytes>(bytesOf(bytes)));
  }
  // Besides wrong padding, whitespace and the URL alphabet, this covers unused bits that are not
  // zero. In "QR==" the R is 17, or 010001; its upper two bits complete the byte for "A" and the
  // remaining 0001 would be lost, so a second spelling of "QQ==" is refused. The doubled
  // backslashes put a JSON escape for a newline into the text.
  const std::vector<std::string> invalid = {
      "QQ",      "QUI",     "Q",    "QQ=",  "QQ===",  "====", "QR==", "QUJ=", "Q Q==", "QQ==\\n",
      "QUJD\\nQUJD", "-_-_", "QQ==QQ==", "=QQ=", "Q=Q=", "QUJD=", "Zm9v YmFy",
  };
  for (const std::string& text : invalid) {
    SCOPED_TRACE(text);
    const std::string description = failureOf(withChange(R"("vendorID":1,"productID":2,"propertyListData":")" + text + "\""));
    EXPECT_NE(description.find("changes[0].propertyListData: not valid base64"), std::string::npos) << description;
  }
}

// The value starts at byte 55 of the document, which the tests of exact error positions rely on.
// The flag is true so that a successful read can be told from a default of false.
std::string withIgnoredMember(const std::string& value) {
  return R"({"changes":[],"enableDisplayResolution":true,"ignored":)" + value + "}";
}

// Builds arrays inside one another, with depth opening brackets followed by as many closing ones.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// An ignored member may hold any JSON value, but it must be JSON.
TEST(DisplayOverrideRequestReading, IgnoredMembersMayHoldAnyStrictJson) {
  // These sit just inside the limits. The UTF-8 string includes U+FFFF and U+10FFFF, the last code
  // points of three and four bytes. 1.7976931348623157e308 is the largest finite double, while
  // 1e-400 is merely too small and is accepted. The 400 nines are fine with e-300, since the value
  // is then about 1e100. Nesting goes to one below the limit because the enclosing object takes a
  // level itself.
  const std::vector<std::string> values = {
      R"("\"\\\/\b\f\n\r\t")",
      R"("\u0000 \u00e9 \uFFFF \ud83d\ude00 \uDBFF\uDFFF")",
      "\"\xc3\xa9 \xe2\x82\xac \xef\xbf\xbf \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf\"",
      "0",
      "-0",
      "-0.0e-0",
      "1E+2",
      "1e308",
      "1.7976931348623157e308",
      "-1.7976931348623157e308",
      "1e-400",
      "0e99999999999999999999999",
      std::string(400, '9') + "e-300",
      " \t\r\n[ 1 , { \"a\" : [ ] } ]\n",
      nested(protocol::kJsonNestingLimit - 1),
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    EXPECT_TRUE(decode(withIgnoredMember(value)).enableDisplayResolution);
  }
  // A UTF-8 byte order mark is accepted, but only whole and as the very first bytes; a cut one, or
  // one after a space, is among the refused documents in the next test.
  EXPECT_TRUE(decode("\xef\xbb\xbf" + withIgnoredMember("1")).enableDisplayResolution);
}

TEST(DisplayOverrideRequestReading, RefusesEveryTextThatIsNotStrictJson) {
  const std::vector<std::string> values = {
      "[1,]",
      "{\"a\":1,}",
      "[1 2]",
      "{\"a\" 1}",
      "{a:1}",
      "{'a':1}",
      "01",
      "-01",
      "+1",
      ".5",
      "1.",
      "1.e1",
      "1e",
      "1e+",
      "-",
      "NaN",
      "Infinity",
      "-Infinity",
      "tru",
      "nul",
      "True",
      "1e309",
      "1.7976931348623159e308",
      "-1e309",
      std::string(400, '9'),
      "\"a\x01\"",
      "\"a\tb\"",
      "\"a\x7f\xff\"",
      R"("\x")",
      R"("\u12")",
      R"("\uZZZZ")",
      R"("\U0041")",
      "\"\\",
      R"("\udc00")",
      R"("\ud800")",
      R"("\ud800\u0041")",
      R"("\ud800x")",
      R"("\udbff\ue000")",
      "\"\xc0\x80\"",
      "\"\xc1\xbf\"",
      "\"\xe0\x80\x80\"",
      "\"\xed\xa0\x80\"",
      "\"\xed\xbf\xbf\"",
      "\"\xf0\x80\x80\x80\"",
      "\"\xf4\x90\x80\x80\"",
      "\"\xf8\x88\x80\x80\x80\"",
      "\"\xe2\x82\"",
      "\"\x80\"",
      nested(protocol::kJsonNestingLimit),
      "[",
      "\"open",
  };
  for (const std::string& value : values) {
    SCOPED_TRACE(value);
    const std::string description = failureOf(withIgnoredMember(value));
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // description begins with the text.
    EXPECT_EQ(description.rfind("The display override request could not be read: not valid JSON: syntax error at byte ", 0), 0u)
        << description;
  }
  // The NUL is built as a one-character string because a literal converted to std::string would
  // end there. It and the x after it must be seen as trailing text, just like a second value.
  for (const std::string& document : {"\xef\xbb" + withIgnoredMember("1"), " \xef\xbb\xbf" + withIgnoredMember("1"),
                                      withIgnoredMember("1") + std::string(1, '\0') + "x", withIgnoredMember("1") + " {}"}) {
    SCOPED_TRACE(document);
    EXPECT_NE(failureOf(document).find("not valid JSON: syntax error at byte "), std::string::npos);
  }
}

// Long strings are scanned several bytes at a time: every offset within such
// a run must still be checked.
TEST(DisplayOverrideRequestReading, FindsABadByteAtAnyOffsetOfALongString) {
  // Offsets 0 to 19 move the bad bytes through several positions of a block, and the 20 letters
  // behind them keep the string long enough for a fast scan to go on.
  for (std::size_t offset = 0; offset < 20; ++offset) {
    // One sample for each kind of fault: a control character, an invalid byte after the legal 7f,
    // an encoded surrogate and an overlong form.
    for (const std::string bad : {"\x1f", "\x7f\xff", "\xed\xa0\x80", "\xc0\xaf"}) {
      const std::string text = "\"" + std::string(offset, 'A') + bad + std::string(20, 'B') + "\"";
      SCOPED_TRACE(text);
      EXPECT_NE(failureOf(withIgnoredMember(text)).find("not valid JSON"), std::string::npos);
    }
    // The counterpart that must pass: an escaped quote must not end the string, and the escaped
    // backslash after it must not swallow the next character, wherever the pair falls.
    const std::string escaped = std::string(offset, 'A') + R"(\"\\)" + std::string(20, 'B');
    EXPECT_TRUE(decode(withIgnoredMember("\"" + escaped + "\"")).enableDisplayResolution);
    // A four-byte character must also be accepted when it straddles the border between two scanned
    // blocks.
    EXPECT_TRUE(decode(withIgnoredMember("\"" + std::string(offset, 'A') + "\xf0\x9f\x98\x80" + std::string(9, 'B') + "\""))
                    .enableDisplayResolution);
  }
}

TEST(DisplayOverrideRequestReading, SyntaxErrorsNameTheByteAndWhatWasExpected) {
  // Positions count from zero: in the first text the 2 is byte 8, where a comma or bracket was
  // due. A number that is too large is reported at its first digit, byte 55. In the nested value
  // the outer object is level 1, so the 512th bracket opens level 513; it stands at 55 + 511 =
  // 566.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"x":[1 2]})", "syntax error at byte 8: expected ',' or ']'"},
      {R"({"changes":[],)", "syntax error at byte 14: unexpected end of input, expected a member name"},
      {"", "syntax error at byte 0: unexpected end of input, expected a value"},
      {withIgnoredMember("1e999"), "syntax error at byte 55: number too large for a double"},
      {withIgnoredMember(nested(protocol::kJsonNestingLimit)),
       "syntax error at byte 566: nesting deeper than 512 levels"},
  };
  for (const auto& [json, description] : cases) {
    SCOPED_TRACE(json);
    EXPECT_EQ(failureOf(json), "The display override request could not be read: not valid JSON: " + description);
  }
}

TEST(DisplayOverrideRequestReading, UnescapesMemberNamesAndBase64BeforeReadingThem) {
  const protocol::PrivilegedDisplayOverrideRequest request =
      decode(R"({"\u0063hanges":[{"vendor\u0049D":7,"productID":8,"propertyListData":"\u002b\/+\/"}],)"
             R"("enableDisplayResolution\u0000":false,"enableDisplayResolution":true})");
  ASSERT_EQ(request.changes.size(), 1u);
  EXPECT_EQ(request.changes[0].vendorID, 7);
  EXPECT_EQ(request.changes[0].propertyListData, std::optional<Bytes>(bytesOf("\xfb\xff\xbf")));
  EXPECT_TRUE(request.enableDisplayResolution);
  // Here the unescaped text is "QQ==" followed by a newline, so the refusal concerns the decoded
  // characters and not the backslashes.
  EXPECT_NE(failureOf(withChange(R"("vendorID":1,"productID":2,"propertyListData":"QQ=\u003d\n")"))
                .find("changes[0].propertyListData: not valid base64"),
            std::string::npos);
}

TEST(DisplayOverrideRequestReading, TheLastOfRepeatedMembersWins) {
  const protocol::PrivilegedDisplayOverrideRequest request = decode(
      R"({"changes":[{"vendorID":1,"productID":2}],"changes":[{"vendorID":9,"vendorID":3,"productID":4,)"
      R"("propertyListData":"QQ==","propertyListData":null}],"enableDisplayResolution":true,"enableDisplayResolution":false})");
  // A repeated list replaces the earlier one; appending would give two changes. In the same way a
  // later null takes back the bytes given before it.
  ASSERT_EQ(request.changes.size(), 1u);
  EXPECT_EQ(request.changes[0].vendorID, 3);
  EXPECT_FALSE(request.changes[0].propertyListData.has_value());
  EXPECT_FALSE(request.enableDisplayResolution);
}

// The last occurrence of a member decides, whatever the earlier ones held:
// an earlier one of the wrong type, or one whose content is wrong, is ignored.
TEST(DisplayOverrideRequestReading, EarlierRepeatsOfAMemberAreIgnoredWhateverTheyHold) {
  // A document with repeated members and what must remain of it.
  struct Repeat {
    std::string json;
    // The number of changes expected in the result, not the changes themselves.
    std::size_t changes;
    std::int64_t vendorID;  // of the first change, when there is one
    // Here {} stands for no bytes at all, while Bytes{} stands for bytes that are present and
    // empty.
    std::optional<Bytes> propertyListData;
    bool enableDisplayResolution;
  };
  // A bad member may be made good by a later repeat, so the reader cannot give up at the first
  // wrong value. In one entry an earlier list of three, two of them faulty, gives way to a list
  // with the single vendorID 5. In another the string "16" is followed by 1.5e1, which gives 15.
  // The same rule holds inside a change as at the top level.
  const std::vector<Repeat> cases = {
      {R"({"changes":[],"enableDisplayResolution":"yes","enableDisplayResolution":true})", 0, 0, {}, true},
      {R"({"enableDisplayResolution":null,"changes":[],"enableDisplayResolution":{"a":[1]},)"
       R"("enableDisplayResolution":false})",
       0, 0, {}, false},
      {R"({"changes":7,"changes":[],"enableDisplayResolution":false})", 0, 0, {}, false},
      {R"({"changes":[[[[]]]],"enableDisplayResolution":false,"changes":[]})", 0, 0, {}, false},
      {R"({"changes":[{"vendorID":"16","productID":2}],"changes":[],"enableDisplayResolution":false})", 0, 0, {},
       false},
      {R"({"changes":[{"vendorID":1,"productID":2},3,{"productID":4}],"enableDisplayResolution":true,)"
       R"("changes":[{"vendorID":5,"productID":6}]})",
       1, 5, {}, true},
      {withChange(R"("vendorID":"16","vendorID":1.5e1,"productID":2)"), 1, 15, {}, false},
      {withChange(R"("vendorID":16,"productID":null,"productID":[2],"productID":2)"), 1, 16, {}, false},
      {withChange(R"("vendorID":1,"productID":2,"propertyListData":"not base64!","propertyListData":"QQ==")"), 1, 1,
       bytesOf("A"), false},
      {withChange(R"("vendorID":1,"propertyListData":{"x":[1]},"productID":2,"propertyListData":null)"), 1, 1, {},
       false},
      {withChange(R"("vendorID":1,"productID":2,"propertyListData":"QQ==","propertyListData":"")"), 1, 1, Bytes{},
       false},
  };
  for (const Repeat& repeat : cases) {
    SCOPED_TRACE(repeat.json);
    const protocol::PrivilegedDisplayOverrideRequest request = decode(repeat.json);
    ASSERT_EQ(request.changes.size(), repeat.changes);
    EXPECT_EQ(request.enableDisplayResolution, repeat.enableDisplayResolution);
    // Entries that expect no changes carry 0 and {} only to fill the fields; there is no first
    // change to compare them with.
    if (repeat.changes > 0) {
      EXPECT_EQ(request.changes[0].vendorID, repeat.vendorID);
      EXPECT_EQ(request.changes[0].propertyListData, repeat.propertyListData);
    }
  }
}

TEST(DisplayOverrideRequestReading, TheLastRepeatOfAMemberMustItselfBeValid) {
  // The reason must describe the last occurrence: with 1 followed by "yes" the error says a string
  // was found, not a number. An earlier valid value is no fallback for a later wrong one. In the
  // final entry byte 45 is the closing brace after the stray comma.
  const std::vector<RefusedDocument> cases = {
      {R"({"changes":[],"enableDisplayResolution":true,"enableDisplayResolution":"yes"})",
       "enableDisplayResolution: expected true or false, found a string"},
      {R"({"changes":[],"enableDisplayResolution":1,"enableDisplayResolution":"yes"})",
       "enableDisplayResolution: expected true or false, found a string"},
      {R"({"changes":[],"changes":{"a":1},"enableDisplayResolution":false})", "changes: expected an array, found an object"},
      {R"({"changes":[],"changes":[{"vendorID":1}],"enableDisplayResolution":false})",
       "changes[0].productID: required member is missing"},
      {R"({"changes":[],"changes":[{"vendorID":1,"productID":2},{"vendorID":"3","productID":4}],)"
       R"("enableDisplayResolution":false})",
       "changes[1].vendorID: expected a whole number within the signed 64-bit range, found a string"},
      {withChange(R"("vendorID":16,"vendorID":1.5,"productID":2)"), "changes[0].vendorID: expected a whole number"},
      {withChange(R"("vendorID":1,"productID":2,"propertyListData":"QQ==","propertyListData":[])"),
       "changes[0].propertyListData: expected a base64 string or null, found an array"},
      // A member that is wrong where it stands, followed by a syntax error:
      // the syntax error is what the document fails with.
      {R"({"changes":5,"enableDisplayResolution":false,})", "not valid JSON: syntax error at byte 45"},
  };
  for (const RefusedDocument& refused : cases) {
    SCOPED_TRACE(refused.json);
    const std::string description = failureOf(refused.json);
    EXPECT_NE(description.find(refused.descriptionPart), std::string::npos) << description;
  }
}

TEST(DisplayOverrideRequestWriting, WritesMembersInOrderAndLeavesOutAbsentBytes) {
  protocol::PrivilegedDisplayOverrideRequest request;
  // The three changes show the three outcomes for bytes: encoded text, a member left out for
  // nullopt, and "" for bytes that are present but empty. Keeping the last two apart matters
  // because reading treats them differently.
  request.changes.push_back({1552, 40960, bytesOf("<dict>")});
  // Neither -1 nor 4294967296 is altered or refused: the writer passes on any signed 64-bit
  // identifier.
  request.changes.push_back({-1, 4294967296, std::nullopt});
  request.changes.push_back({0, 0, Bytes{}});
  request.enableDisplayResolution = true;
  EXPECT_EQ(protocol::encodeDisplayOverrideRequest(request),
            R"({"changes":[{"vendorID":1552,"productID":40960,"propertyListData":"PGRpY3Q+"},)"
            R"({"vendorID":-1,"productID":4294967296},{"vendorID":0,"productID":0,"propertyListData":""}],)"
            R"("enableDisplayResolution":true})");
  // A default request is written in full, with both required members, so the reader accepts it.
  EXPECT_EQ(protocol::encodeDisplayOverrideRequest({}), R"({"changes":[],"enableDisplayResolution":false})");
}

TEST(DisplayOverrideRequestWriting, WhatIsWrittenReadsBackUnchanged) {
  protocol::PrivilegedDisplayOverrideRequest request;
  Bytes everyByte;
  // The counter is an int because a std::uint8_t would wrap from 255 to 0 and the loop would never
  // end.
  for (int value = 0; value < 256; ++value) {
    everyByte.push_back(static_cast<std::uint8_t>(value));
  }
  // Lengths 0 to 4 cover each remainder of a division by three, and with it each amount of base64
  // padding. The identifiers are the ends of the 64-bit range, which would not survive a detour
  // through a double.
  for (std::size_t length = 0; length <= 4; ++length) {
    request.changes.push_back({INT64_MIN, INT64_MAX, Bytes(everyByte.begin(), everyByte.begin() + length)});
  }
  // With all 256 byte values, no byte may be lost or altered on the way through base64.
  request.changes.push_back({7, 8, everyByte});
  request.changes.push_back({9, 10, std::nullopt});
  const std::string json = protocol::encodeDisplayOverrideRequest(request);
  const protocol::PrivilegedDisplayOverrideRequest reread = decode(json);
  // Both vectors must have the same size before the loop uses one index for the two of them.
  ASSERT_EQ(reread.changes.size(), request.changes.size());
  for (std::size_t index = 0; index < request.changes.size(); ++index) {
    EXPECT_EQ(reread.changes[index].vendorID, request.changes[index].vendorID);
    EXPECT_EQ(reread.changes[index].productID, request.changes[index].productID);
    EXPECT_EQ(reread.changes[index].propertyListData, request.changes[index].propertyListData);
  }
}

}  // namespace
}  // namespace helper
