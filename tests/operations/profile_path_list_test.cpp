#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "helper/color_sync_profile_removal.h"
#include "protocol/platform_error.h"

namespace helper {
namespace {

std::optional<std::vector<std::string>> pathsIn(const std::string& json) {
  try {
    return decodeColorSyncProfilePaths(ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  } catch (const PlatformError&) {
    return std::nullopt;
  }
}

const std::string kList = R"(["/Library/ColorSync/Profiles/a.icc"])";
const std::vector<std::string> kPath = {"/Library/ColorSync/Profiles/a.icc"};

TEST(ProfilePathListReading, ReadsOneArrayOfStringsWithWhiteSpaceAroundIt) {
  EXPECT_EQ(pathsIn("[]"), std::vector<std::string>{});
  EXPECT_EQ(pathsIn(" \t\r\n" + kList + " \t\r\n"), kPath);
  EXPECT_EQ(pathsIn("\xef\xbb\xbf" + kList), kPath) << "a leading byte order mark";
  EXPECT_EQ(pathsIn(R"(["\/a\u0000b", "\u00e9"])"), (std::vector<std::string>{std::string("/a\0b", 4), "\xc3\xa9"}));
}

// The document ends where its text ends: nothing may follow it, a NUL byte
// and whatever comes after one included.
TEST(ProfilePathListReading, RefusesAnyByteAfterTheDocument) {
  for (const std::string& after : {std::string(1, '\0'), std::string("\0x", 2), std::string(" \0", 2),
                                   std::string(1, '\0') + kList, std::string(" ]"), std::string(" x")}) {
    SCOPED_TRACE(::testing::PrintToString(after));
    EXPECT_EQ(pathsIn(kList + after), std::nullopt);
  }
}

}  // namespace
}  // namespace helper
