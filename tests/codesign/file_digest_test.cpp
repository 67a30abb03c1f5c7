/*
 * Checks the file digest against the system's sha256sum as an independent reference, over
 * generated files and a signed program, and then checks the error text for paths that cannot be
 * read.
 */
#include <gtest/gtest.h>

#include <random>

#include "protocol/platform_error.h"
#include "platform/codesign/file_digest.h"
#include "tests/codesign/codesign_test_support.h"

namespace {

std::string sha256sumOf(const std::filesystem::path& file) {
  const auto result = codesign_test::runCommand("sha256sum " + codesign_test::quoteForShell(file));
  // A SHA-256 digest is 32 bytes, so 64 hex digits; the cut drops the file name printed after
  // them.
  return result.output.substr(0, 64);
}

// Sizes around the read chunk (256 KiB) and an empty file.
TEST(FileDigestTest, EqualsSha256sumForEverySize) {
  codesign_test::TemporaryFolder folder;
  std::mt19937 random(7);
  // 262144 is one full chunk, with a neighbour one byte either side; the last size is twelve full
  // chunks and 17 bytes.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{262143}, std::size_t{262144},
                                 std::size_t{262145}, std::size_t{3 * 1024 * 1024 + 17}}) {
    protocol::Bytes bytes(size);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
    const auto file = folder / ("file-" + std::to_string(size));
    codesign_test::writeFileBytes(file, bytes);
    const protocol::Bytes digest = platform::codesign::sha256OfFile(file);
    EXPECT_EQ(digest.size(), 32u);
    EXPECT_EQ(platform::codesign::digestText(digest), sha256sumOf(file)) << size;
  }
}

TEST(FileDigestTest, CoversTheWholeSignedFile) {
  codesign_test::TemporaryFolder folder;
  const auto program = folder / "program";
  std::filesystem::copy_file(CODESIGN_SAMPLE_PROGRAM, program);
  codesign_test::signFile(program, "one.two.three", "TEAM1");
  // Both sides hash the file after signing, so a digest that left out the appended signature block
  // would differ.
  EXPECT_EQ(platform::codesign::digestText(platform::codesign::sha256OfFile(program)), sha256sumOf(program));
}

TEST(FileDigestTest, UnreadableFilesThrowThePlatformDescription) {
  codesign_test::TemporaryFolder folder;
  try {
    platform::codesign::sha256OfFile(folder / "missing");
    FAIL() << "no error";
  } catch (const protocol::PlatformError& error) {
    EXPECT_NE(std::string(error.what()).find("No such file or directory"), std::string::npos) << error.what();
  }
  try {
    // On Linux a directory can be opened read-only and fails only when read, unlike the missing
    // file above.
    platform::codesign::sha256OfFile(folder.path());
    FAIL() << "no error";
  } catch (const protocol::PlatformError& error) {
    EXPECT_NE(std::string(error.what()).find("Is a directory"), std::string::npos) << error.what();
  }
}

}  // namespace
