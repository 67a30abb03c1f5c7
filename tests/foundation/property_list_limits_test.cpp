#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper/display_override_validation.h"
#include "helper/property_list_limits.h"
#include "helper/protocol_types.h"
#include "property_list_test_data.h"

namespace helper {
namespace {

// An override whose "scale-resolutions" value nests `depth` arrays, so that
// the whole document nests depth + 1 containers.
std::string overrideNesting(std::size_t depth) {
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                    "<key>DisplayVendorID</key><integer>1</integer><key>DisplayProductID</key><integer>2</integer>"
                    "<key>scale-resolutions</key>";
  for (std::size_t level = 0; level < depth; ++level) {
    xml += "<array>";
  }
  for (std::size_t level = 0; level < depth; ++level) {
    xml += "</array>";
  }
  return xml + "</dict></plist>";
}

using testing::binaryFromXML;
using testing::binaryPropertyListOf;
using testing::bytesOf;

// A binary property list of arrays only: object i refers to the objects
// listed in references[i], with 4-byte references.
Bytes binaryOfArrays(const std::vector<std::vector<std::uint32_t>>& references) {
  std::vector<Bytes> objects;
  for (const std::vector<std::uint32_t>& children : references) {
    Bytes array = {static_cast<std::uint8_t>(0xA0 | children.size())};  // fewer than 15 children
    for (const std::uint32_t child : children) {
      for (int shift = 24; shift >= 0; shift -= 8) {
        array.push_back(static_cast<std::uint8_t>(child >> shift));
      }
    }
    objects.push_back(std::move(array));
  }
  return binaryPropertyListOf(objects, 4);
}

std::vector<std::vector<std::uint32_t>> chainOfArrays(std::uint32_t length, std::uint32_t referencesToNext) {
  std::vector<std::vector<std::uint32_t>> references(length);
  for (std::uint32_t object = 0; object + 1 < length; ++object) {
    references[object].assign(referencesToNext, object + 1);
  }
  return references;
}

bool refusedByTheParserStep(const Bytes& data) {
  try {
    validateDisplayOverride(data, 1, 2);
  } catch (const PlatformError&) {
    return true;
  } catch (const PrivilegedHelperError&) {
  }
  return false;
}

TEST(PropertyListLimits, NestingUpToTheLimitIsReadAndOneLevelMoreIsRefusedInBothFormats) {
  const std::string deepest = overrideNesting(kMaximumPropertyListNesting - 1);
  EXPECT_NO_THROW(validateDisplayOverride(bytesOf(deepest), 1, 2));
  EXPECT_NO_THROW(validateDisplayOverride(binaryFromXML(deepest), 1, 2));

  const std::string tooDeep = overrideNesting(kMaximumPropertyListNesting);
  EXPECT_TRUE(refusedByTheParserStep(bytesOf(tooDeep)));
  EXPECT_TRUE(refusedByTheParserStep(binaryFromXML(tooDeep)));
}

// Nesting this deep would exhaust the parser's stack.
TEST(PropertyListLimits, ExtremeNestingIsRefusedWithoutReachingTheParser) {
  EXPECT_TRUE(refusedByTheParserStep(bytesOf(overrideNesting(1'000'000))));
  EXPECT_TRUE(refusedByTheParserStep(binaryOfArrays(chainOfArrays(100'000, 1))));
}

bool refusedAsInvalidOverride(const Bytes& data) {
  try {
    validateDisplayOverride(data, 1, 2);
  } catch (const PrivilegedHelperError& error) {
    return error.errorCase() == PrivilegedHelperError::Case::invalidDisplayOverride;
  }
  return false;
}

// 40 arrays, each referring twice to the next, would expand to 2^40 nodes.
TEST(PropertyListLimits, SharedReferencesThatWouldExpandExponentiallyAreRefused) {
  const Bytes bomb = binaryOfArrays(chainOfArrays(40, 2));
  EXPECT_LT(bomb.size(), 1000u);
  EXPECT_THROW(checkBinaryPropertyListLimits(BinaryPropertyList(bomb)), PrivilegedHelperError);
  // Sharing that stays within the data's size is fine.
  EXPECT_NO_THROW(checkBinaryPropertyListLimits(BinaryPropertyList(binaryOfArrays({{1, 1, 1}, {}}))));
}

// A marker with its count: in the low half, or after it as a 4-byte integer.
void appendCounted(Bytes& object, std::uint8_t type, std::uint32_t count) {
  if (count < 15) {
    object.push_back(static_cast<std::uint8_t>(type << 4 | count));
    return;
  }
  object.insert(object.end(), {static_cast<std::uint8_t>(type << 4 | 0xF), 0x12});
  for (int shift = 24; shift >= 0; shift -= 8) {
    object.push_back(static_cast<std::uint8_t>(count >> shift));
  }
}

Bytes asciiString(const std::string& text) {
  Bytes object;
  appendCounted(object, 0x5, static_cast<std::uint32_t>(text.size()));
  object.insert(object.end(), text.begin(), text.end());
  return object;
}

// An override for display 1:2 whose "scale-resolutions" array refers
// `references` times to one shared object, with 4-byte references.
Bytes overrideSharing(const Bytes& shared, std::uint32_t references) {
  Bytes array;
  appendCounted(array, 0xA, references);
  for (std::uint32_t reference = 0; reference < references; ++reference) {
    array.insert(array.end(), {0, 0, 0, 7});
  }
  const Bytes dictionary = {0xD3, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6};
  return binaryPropertyListOf({dictionary, asciiString("DisplayVendorID"), asciiString("DisplayProductID"),
                               asciiString("scale-resolutions"), {0x10, 1}, {0x10, 2}, array, shared},
                              4);
}

Bytes dataOfSize(std::size_t size) {
  Bytes object;
  appendCounted(object, 0x4, static_cast<std::uint32_t>(size));
  object.resize(object.size() + size, 0x5A);
  return object;
}

// An XML override for display 1:2 whose "scale-resolutions" array holds
// `count` copies of `element`.
std::string xmlOverrideOf(const std::string& element, std::size_t count) {
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict>)"
                    "<key>DisplayVendorID</key><integer>1</integer><key>DisplayProductID</key><integer>2</integer>"
                    "<key>scale-resolutions</key><array>";
  for (std::size_t index = 0; index < count; ++index) {
    xml += element;
  }
  return xml + "</array></dict></plist>";
}

// What a list expands to in the parser is bounded in bytes and in nodes,
// each reference to a shared object counted: a list past the bound is an
// invalid override, whatever its own size. Real overrides of about 170 KiB
// (a few thousand resolution entries) and the largest EDID a request can
// carry stay well inside it.
TEST(PropertyListLimits, ListsThatWouldExpandPastTheBoundAreInvalidOverrides) {
  const std::string resolution = "<data>AAAHgAAABDgAAAABACAAAA==</data>";
  const std::string realistic = xmlOverrideOf(resolution, 170 * 1024 / resolution.size());
  const std::string largestEDID = xmlOverrideOf("<data>" + std::string(4 * 1024 * 1024, 'A') + "</data>", 1);
  const std::vector<std::pair<const char*, Bytes>> accepted = {
      {"realistic XML override", bytesOf(realistic)},
      {"realistic binary override", binaryFromXML(realistic)},
      {"3 MiB EDID", bytesOf(largestEDID)},
      {"200 KB of data shared 20 times", overrideSharing(dataOfSize(200'000), 20)},
  };
  for (const auto& [name, bytes] : accepted) {
    SCOPED_TRACE(name);
    EXPECT_NO_THROW(validateDisplayOverride(bytes, 1, 2));
  }
  const std::vector<std::pair<const char*, Bytes>> refused = {
      {"200 KB of data shared 64 times", overrideSharing(dataOfSize(200'000), 64)},
      {"an empty string shared 100,000 times", overrideSharing(asciiString(""), 100'000)},
      {"70,000 elements of XML", bytesOf(xmlOverrideOf("<true/>", 70'000))},
      {"9 MiB of XML text", bytesOf(xmlOverrideOf("<string>" + std::string(9 * 1024 * 1024, 'x') + "</string>", 1))},
  };
  for (const auto& [name, bytes] : refused) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(refusedAsInvalidOverride(bytes));
  }
}

TEST(PropertyListLimits, DamagedBinaryStructuresAreRefused) {
  const Bytes valid = binaryOfArrays({{1}, {}});
  EXPECT_NO_THROW(checkBinaryPropertyListLimits(BinaryPropertyList(valid)));
  const std::vector<std::pair<const char*, Bytes>> damaged = {
      {"array containing itself", binaryOfArrays({{0}})},
      {"cycle through two arrays", binaryOfArrays({{1}, {0}})},
      {"reference past the objects", binaryOfArrays({{7}})},
      {"trailer only", Bytes(valid.begin(), valid.begin() + 8)},
      {"offset table cut off", [&] {
         Bytes cut = valid;
         cut[cut.size() - 1] = 0xFF;
         return cut;
       }()},
  };
  for (const auto& [name, bytes] : damaged) {
    SCOPED_TRACE(name);
    EXPECT_THROW(checkBinaryPropertyListLimits(BinaryPropertyList(bytes)), PlatformError);
  }
}

}  // namespace
}  // namespace helper
