#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/path_list.h"
#include "protocol/platform_error.h"

namespace protocol {
namespace {

std::optional<std::vector<std::string>> pathsIn(const std::string& json) {
  try {
    return decodePathList(ByteView(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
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

// What the client writes reads back as the paths it was given, whatever bytes
// of text they hold; a path that is not text is refused rather than altered.
TEST(ProfilePathListWriting, WritesWhatReadsBackAndRefusesPathsThatAreNotText) {
  const std::vector<std::vector<std::string>> lists = {
      {},
      {""},
      {"/a\"b\\c", std::string("/nul\0after", 10), "/\x01\x1f\x7f\t\n", "/caf\xc3\xa9 \xf0\x9f\x8e\xa8"},
  };
  for (const std::vector<std::string>& paths : lists) {
    SCOPED_TRACE(::testing::PrintToString(paths));
    EXPECT_EQ(pathsIn(encodePathList(paths)), paths);
  }
  EXPECT_EQ(encodePathList({"/a", "/\"\n"}), R"(["/a","/\"\u000a"])");
  EXPECT_THROW(encodePathList({"/ok", "/\xff"}), std::invalid_argument);
  EXPECT_THROW(encodePathList({"/\xed\xa0\x80"}), std::invalid_argument) << "an encoded surrogate";
}

}  // namespace
}  // namespace protocol
