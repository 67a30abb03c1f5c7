// XML property lists are read by a real XML parser, from whose reading the
// property-list tree is built. The hostile documents below nest 200,000
// levels deep for a reader that tokenizes differently from XML, or expand
// entities; each must be refused with one of the check's fixed answers, and
// the process must survive (the property-list parser and its release of a
// tree recurse once per level and would overflow the stack). Each one
// therefore runs in a child process.

#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/display_override_validation.h"
#include "helper/protocol_types.h"
#include "helper/xml_property_list_gate.h"
#include "property_list_test_data.h"

namespace helper {
namespace {

using testing::bytesOf;

constexpr std::size_t kHiddenLevels = 200'000;

const std::string kNestedTooDeep =
    "The property list could not be read: containers are nested more than 256 levels deep.";
const std::string kNotWellFormed =
    "The property list could not be read: the data is not a well-formed XML or binary property list.";
const std::string kInvalidOverride = "The display override is invalid.";
const std::string kAccepted = "accepted";

std::string repeated(std::string_view unit, std::size_t count) {
  std::string text;
  text.reserve(unit.size() * count);
  for (std::size_t index = 0; index < count; ++index) {
    text += unit;
  }
  return text;
}

// The check's answer for vendor 1 and product 2: "accepted", the text of the
// parser's error, or the text of invalidDisplayOverride.
std::string answerFor(const std::string& xml) {
  try {
    validateDisplayOverride(bytesOf(xml), 1, 2);
    return kAccepted;
  } catch (const PlatformError& error) {
    return error.what();
  } catch (const PrivilegedHelperError& error) {
    return error.errorCase() == PrivilegedHelperError::Case::invalidDisplayOverride ? kInvalidOverride
                                                                                    : "another helper error";
  }
}

// Whether the property-list parser reads the bytes themselves.
bool parserAloneReads(const std::string& xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
  const bool read = root != nullptr;
  plist_free(root);
  return read;
}

// answerFor(xml) computed in a child process, or how the child ended.
std::string answerInChildFor(const std::string& xml) {
  int ends[2];
  if (::pipe(ends) != 0) {
    return "no pipe";
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(ends[0]);
    const std::string answer = answerFor(xml);
    const bool written = ::write(ends[1], answer.data(), answer.size()) == static_cast<ssize_t>(answer.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(ends[1]);
  std::string answer;
  char buffer[512];
  for (ssize_t count; (count = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
    answer.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) {
    return "the process was killed by signal " + std::to_string(WTERMSIG(status));
  }
  return answer;
}

// Made when its test runs: each test runs in a process of its own, and the
// hostile documents take megabytes.
struct Document {
  const char* name;
  std::function<std::string()> xml;
  std::string answer;
};

void PrintTo(const Document& document, std::ostream* stream) { *stream << document.name; }

// ASCII text as UTF-16LE; the two bytes of a byte-order mark stay as given.
std::string utf16LittleEndian(const std::string& ascii) {
  std::string text;
  for (const char character : ascii) {
    text += character;
    if (character != '\xFF' && character != '\xFE') {
      text += '\0';
    }
  }
  return text;
}

const std::string kOverride =
    "<key>DisplayVendorID</key><integer>1</integer><key>DisplayProductID</key><integer>2</integer>";

std::string inOverride(const std::string& value) {
  return "<plist><dict>" + kOverride + "<key>scale-resolutions</key>" + value + "</dict></plist>";
}

std::string billionLaughs() {
  std::string declarations = "<!DOCTYPE plist [<!ENTITY l0 \"ha\">";
  for (int level = 1; level <= 10; ++level) {
    declarations +=
        "<!ENTITY l" + std::to_string(level) + " \"" + repeated("&l" + std::to_string(level - 1) + ";", 10) + "\">";
  }
  return declarations + "]>" + inOverride("<string>&l10;</string>");
}

std::vector<Document> hostileDocuments() {
  return {
      {"closing tags inside comments",
       [] { return inOverride(repeated("<array><!-- </array> -->", kHiddenLevels)); }, kNestedTooDeep},
      {"closing tags inside CDATA sections",
       [] { return inOverride(repeated("<array><string><![CDATA[</string></array>]]></string>", kHiddenLevels)); },
       kNestedTooDeep},
      {"closing tags inside processing instructions",
       [] { return inOverride(repeated("<array><?note </array>?>", kHiddenLevels)); }, kNestedTooDeep},
      {"self-closing marks inside attribute values",
       [] { return inOverride(repeated("<array note=\"/>\">", kHiddenLevels)); }, kNestedTooDeep},
      {"a document in a single-quoted entity value",
       [] { return "<!DOCTYPE plist [<!ENTITY e ']>" + inOverride(repeated("<array>", kHiddenLevels)) + "'>]><plist/>"; },
       kNotWellFormed},
      // A double quote inside a single-quoted attribute value, or inside a
      // processing instruction: a reader that skips from one double quote to
      // the next misses the closing tags between them. As XML the lists are
      // shallow: an array of arrays, and arrays holding text.
      {"double quotes inside single-quoted attribute values",
       [] {
         return "<plist><array>" + repeated("<array q='\"'></array></array><array q='\"'>", kHiddenLevels) +
                "</array></plist>";
       },
       kInvalidOverride},
      // As XML, 200,000 arrays side by side: past the bound on what a list
      // may expand to before the end.
      {"double quotes inside processing instructions",
       [] { return "<plist><array>" + repeated("<array><?q \"?></array>\"?>", kHiddenLevels) + "</array></plist>"; },
       kInvalidOverride},
      {"deep nesting inside a declared entity",
       [] {
         return "<!DOCTYPE plist [<!ENTITY deep \"" + repeated("<array>", kHiddenLevels) + "\">]>" +
                inOverride("&deep;");
       },
       kNotWellFormed},
      {"entities that expand a billion times", billionLaughs, kNotWellFormed},
      {"an external entity",
       [] {
         return "<!DOCTYPE plist [<!ENTITY file SYSTEM \"file:///etc/passwd\">]>" +
                inOverride("<string>&file;</string>");
       },
       kNotWellFormed},
      {"an external parameter entity",
       [] {
         return "<!DOCTYPE plist [<!ENTITY % remote SYSTEM \"http://127.0.0.1:9/remote.dtd\"> %remote;]>" +
                inOverride("<true/>");
       },
       kNotWellFormed},
      {"a reference to an undeclared entity",
       [] {
         return "<!DOCTYPE plist SYSTEM \"http://127.0.0.1:9/plist.dtd\">" +
                inOverride("<string>&undeclared;</string>");
       },
       kNotWellFormed},
      // The parser passes over these references where the document names an
      // external DTD, or has a parameter-entity reference, instead of failing.
      {"a reference to an undeclared entity in an attribute value",
       [] {
         return "<!DOCTYPE plist SYSTEM \"http://127.0.0.1:9/plist.dtd\"><plist><dict a=\"&undeclared;\">" +
                kOverride + "</dict></plist>";
       },
       kNotWellFormed},
      {"a reference to an undeclared entity in an attribute's default value",
       [] {
         return "<!DOCTYPE plist SYSTEM \"http://127.0.0.1:9/plist.dtd\" "
                "[<!ATTLIST dict a CDATA '&undeclared;'>]>" +
                inOverride("<true/>");
       },
       kNotWellFormed},
      {"a reference to an undeclared parameter entity", [] { return "<!DOCTYPE plist [%undeclared;]>" + inOverride("<true/>"); },
       kNotWellFormed},
      // Crashed the XML parser used before (SIGSEGV while freeing the parse);
      // a repeated token only breaks validity, which is not checked.
      {"a token repeated in an attribute's enumeration",
       [] { return "<!DOCTYPE plist [<!ATTLIST plist a (x|x) 'x'>]>" + inOverride("<array/>"); }, kAccepted},
      // No element handler runs past the bound, whether the 258th element
      // is empty, holds content or is never closed.
      {"258 nested elements, the deepest one empty",
       [] { return inOverride(repeated("<array>", 255) + "<array/>" + repeated("</array>", 255)); }, kNestedTooDeep},
      {"258 nested elements, never closed", [] { return inOverride(repeated("<array>", 300)); }, kNestedTooDeep},
  };
}

class HostilePropertyList : public ::testing::TestWithParam<Document> {};

TEST_P(HostilePropertyList, IsRefusedWithAFixedAnswerAndTheProcessSurvives) {
  EXPECT_EQ(answerInChildFor(GetParam().xml()), GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(Documents, HostilePropertyList, ::testing::ValuesIn(hostileDocuments()));

// What a parser that knows XML hides from a text scan is still read as XML:
// comments, CDATA sections, processing instructions, character references,
// attributes and a document type that names an external DTD (never loaded).
std::function<std::string()> text(std::string xml) {
  return [xml = std::move(xml)] { return xml; };
}

std::vector<Document> acceptedDocuments() {
  return {
      {"comments and processing instructions everywhere",
       text("<?xml version=\"1.0\"?><!-- a --><?tool x?><plist><!-- b --><dict><?tool y?>" + kOverride +
            "<!-- c --></dict></plist><!-- d -->"),
       kAccepted},
      {"a key in a CDATA section",
       text("<plist><dict><key><![CDATA[DisplayVendorID]]></key><integer>1</integer>"
            "<key>DisplayProductID</key><integer><![CDATA[2]]></integer></dict></plist>"),
       kAccepted},
      {"a key split by a comment",
       text("<plist><dict><key>Display<!-- x -->VendorID</key><integer>1</integer>"
            "<key>DisplayProductID</key><integer>2</integer></dict></plist>"),
       kAccepted},
      {"character references in a key",
       text("<plist><dict><key>&#68;isplay&#x56;endorID</key><integer>1</integer>"
            "<key>DisplayProductID</key><integer>2</integer></dict></plist>"),
       kAccepted},
      {"markup characters in values",
       text(inOverride("<array><string>&lt;/array&gt; &amp; ]]&gt; &quot;'</string>"
                       "<string><![CDATA[</dict>]]></string></array>")),
       kAccepted},
      {"attributes, quoted either way",
       text("<plist version=\"1.0\" note='a \"quoted\" > value'><dict class='x'>" + kOverride + "</dict></plist>"),
       kAccepted},
      {"a document type naming an external DTD",
       text("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
            "<!DOCTYPE plist PUBLIC \"-//Example//DTD PLIST 1.0//EN\" \"http://127.0.0.1:9/plist.dtd\">\r\n"
            "<plist version=\"1.0\">\r\n<dict>\r\n\t" +
            kOverride + "\r\n</dict>\r\n</plist>\r\n"),
       kAccepted},
      {"a key that only a comment makes look allowed",
       text("<plist><dict>" + kOverride + "<key>DisplayIsTV<!-- --> </key><true/></dict></plist>"), kInvalidOverride},
      {"content after the root element", text("<plist><dict>" + kOverride + "</dict></plist><plist/>"),
       kNotWellFormed},
      {"an unclosed comment", text("<plist><dict>" + kOverride + "</dict><!-- </plist>"), kNotWellFormed},
      {"a closing tag that does not match", text("<plist><dict>" + kOverride + "</array></plist>"), kNotWellFormed},
      {"257 nested elements", text(inOverride(repeated("<array>", 255) + repeated("</array>", 255))), kAccepted},
      // Elements keep their prefixes; a prefix must be declared.
      {"a prefixed key", text("<plist xmlns:p='urn:x'><dict><p:key>DisplayIsTV</p:key><true/>" + kOverride + "</dict></plist>"),
       kNotWellFormed},
      {"a prefix that is not declared", text("<plist><dict><p:x/>" + kOverride + "</dict></plist>"), kNotWellFormed},
      {"a default namespace", text("<plist xmlns='urn:x'><dict>" + kOverride + "</dict></plist>"), kAccepted},
      {"an XML version that is not 1.x", text("<?xml version=\"2.0\"?>" + inOverride("<true/>")), kNotWellFormed},
      // UTF-8, UTF-16, ISO-8859-1 and US-ASCII are read; another declared
      // encoding is refused.
      {"ISO-8859-1", text("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + inOverride("<string>\xE9</string>")),
       kAccepted},
      {"UTF-16 with a byte-order mark", text(utf16LittleEndian("\xFF\xFE" + inOverride("<true/>"))), kAccepted},
      {"an encoding the reader does not know",
       text("<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>" + inOverride("<string>a</string>")), kNotWellFormed},
      // Two more single-byte encodings are decoded through tables of their own.
      {"windows-1252", text("<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + inOverride("<string>\x80\xE9</string>")),
       kAccepted},
      {"macintosh", text("<?xml version='1.0' encoding='MACINTOSH'?>" + inOverride("<string>\xA5\xF0</string>")),
       kAccepted},
      // White space may come before the declaration; other content may not.
      {"white space before the declaration", text("\r\n \t<?xml version=\"1.0\"?>" + inOverride("<true/>")), kAccepted},
      {"white space before a processing instruction named like the declaration",
       text("\n<?xml-stylesheet href='a'?>" + inOverride("<true/>")), kAccepted},
      {"a comment before the declaration", text("<!-- a --><?xml version=\"1.0\"?>" + inOverride("<true/>")),
       kNotWellFormed},
      {"text after the root element", text(inOverride("<true/>") + "\nx"), kNotWellFormed},
      // The parser's refusal of what comes first does not hide what XML
      // refuses later.
      {"an unknown element before elements nested too deep",
       text("<plist><unknown/>" + repeated("<array>", 300) + repeated("</array>", 300) + "</plist>"), kNestedTooDeep},
  };
}

class ReadablePropertyList : public ::testing::TestWithParam<Document> {};

TEST_P(ReadablePropertyList, GetsTheAnswerOfItsContent) { EXPECT_EQ(answerFor(GetParam().xml()), GetParam().answer); }

INSTANTIATE_TEST_SUITE_P(Documents, ReadablePropertyList, ::testing::ValuesIn(acceptedDocuments()));

// A declared encoding beyond expat's own is read through its table: the
// list's string is the text as UTF-8. The bytes cover the table's regions
// (windows-1252's own letters, its five unassigned bytes, kept as the C1
// controls of the same number, and its Latin-1 half; the letters, symbols
// and the logo of macintosh).
TEST(XMLPropertyListGate, DecodesTheDeclaredSingleByteEncodings) {
  struct Case {
    const char* encoding;
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"windows-1252", "\x80\x81\x8A\x9F\xA0\xE9\xFF", "\u20AC\u0081\u0160\u0178\u00A0\u00E9\u00FF"},
      {"Windows-1252", "\x8D\x8F\x90\x9D", "\u008D\u008F\u0090\u009D"},
      {"macintosh", "\x80\xA5\xBD\xCA\xDB\xDE\xF0\xFF", "\u00C4\u2022\u03A9\u00A0\u20AC\uFB01\uF8FF\u02C7"},
      {"MACINTOSH", "a&lt;&#x20AC;\xDB", "a<\u20AC\u20AC"},
  };
  XMLPropertyListReader reader;
  for (const Case& decoded : cases) {
    SCOPED_TRACE(decoded.encoding);
    const std::string xml = "<?xml version=\"1.0\" encoding=\"" + std::string(decoded.encoding) +
                            "\"?><plist><string>" + decoded.bytes + "</string></plist>";
    char* text = nullptr;
    plist_get_string_val(reader.read(bytesOf(xml)).get(), &text);
    EXPECT_STREQ(text, decoded.text.c_str());
    std::free(text);
  }
}

// The documents whose verdict differs from the parser reading the bytes
// itself, as the check did before the gate, beside a few where both agree
// (docs/REQUEST_HANDLING.md gives the reason for each refusal). "The parser
// alone" says whether the parser reads the bytes as they stand.
TEST(XMLPropertyListGate, DiffersFromTheParserAloneOnlyWhereDocumented) {
  struct Case {
    const char* name;
    std::string xml;
    bool parserAloneReads;
    std::string answer;
  };
  const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  const std::vector<Case> cases = {
      // The same verdict.
      {"a plain list", declaration + inOverride("<true/>"), true, kAccepted},
      {"white space before the declaration", "\n\n" + declaration + inOverride("<true/>"), true, kAccepted},
      {"windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + inOverride("<string>\xE9</string>"),
       true, kAccepted},
      {"macintosh", "<?xml version=\"1.0\" encoding=\"macintosh\"?>" + inOverride("<string>\x8E</string>"), true,
       kAccepted},
      {"comments and white space after the root element", inOverride("<true/>") + "\n<!-- end -->\n", true,
       kAccepted},
      {"an unclosed element", declaration + "<plist><dict>" + kOverride + "</plist>", false, kNotWellFormed},
      {"white space between a byte-order mark and the declaration",
       "\xEF\xBB\xBF\n" + declaration + inOverride("<true/>"), false, kNotWellFormed},
      {"white space before the declaration in UTF-16",
       utf16LittleEndian("\xFF\xFE\n<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + inOverride("<true/>")), false,
       kNotWellFormed},
      // Read now, refused by the parser alone.
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + declaration + inOverride("<true/>"), false, kAccepted},
      {"UTF-16 with a byte-order mark", utf16LittleEndian("\xFF\xFE" + inOverride("<true/>")), false, kAccepted},
      {"a '>' in a single-quoted attribute", "<plist a='>'><dict>" + kOverride + "</dict></plist>", false, kAccepted},
      // Refused now, read by the parser alone.
      {"an element after the root element", inOverride("<true/>") + "<plist/>", true, kNotWellFormed},
      {"text after the root element", inOverride("<true/>") + "x", true, kNotWellFormed},
      {"an unclosed comment", "<plist><dict>" + kOverride + "</dict><!-- </plist>", true, kNotWellFormed},
      {"an entity declaration", "<!DOCTYPE plist [<!ENTITY e \"x\">]>" + inOverride("<true/>"), true, kNotWellFormed},
      {"another declared encoding",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-2\"?>" + inOverride("<string>\xB5</string>"), true, kNotWellFormed},
      {"bytes that are not UTF-8 without a declared encoding", inOverride("<string>\xE9</string>"), true,
       kNotWellFormed},
      {"an XML version that is not 1.x", "<?xml version=\"2.0\"?>" + inOverride("<true/>"), true, kNotWellFormed},
  };
  for (const Case& document : cases) {
    SCOPED_TRACE(document.name);
    EXPECT_EQ(parserAloneReads(document.xml), document.parserAloneReads);
    EXPECT_EQ(answerFor(document.xml), document.answer);
  }
}

}  // namespace
}  // namespace helper
