#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper/display_override_validation.h"
#include "helper/platform_error.h"
#include "helper/privileged_helper_error.h"
#include "helper/property_list_limits.h"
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

// 40 arrays, each referring twice to the next, would expand to 2^40 nodes.
TEST(PropertyListLimits, SharedReferencesThatWouldExpandExponentiallyAreRefused) {
  const Bytes bomb = binaryOfArrays(chainOfArrays(40, 2));
  EXPECT_LT(bomb.size(), 1000u);
  EXPECT_TRUE(refusedByTheParserStep(bomb));
  // Sharing that stays within the data's size is fine.
  EXPECT_NO_THROW(checkBinaryPropertyListLimits(BinaryPropertyList(binaryOfArrays({{1, 1, 1}, {}}))));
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
