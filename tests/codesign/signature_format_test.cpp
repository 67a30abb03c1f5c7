/*
 * Pins down the byte layouts of the code directory and the trailer, and the line between an
 * unsigned file and a damaged one. The directory tests encode a sample, change single parts of the
 * bytes and decode again. The trailer tests pair a trailer with a file size, because decodeTrailer
 * checks the lengths against the whole file. A missing magic gives an empty result, while
 * inconsistent data throws SignatureFormatError.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>

#include "platform/codesign/code_directory.h"
#include "platform/codesign/signature_format_error.h"
#include "platform/codesign/signature_trailer.h"
#include "platform/codesign/signed_file.h"

namespace platform::codesign {
namespace {

CodeDirectory sampleDirectory(std::optional<std::string> team) {
  return CodeDirectory{"one.two", std::move(team), 1234, protocol::Bytes(kContentDigestSize, 0xab)};
}

TEST(CodeDirectoryTest, RoundTripsWithAndWithoutTeamIdentifier) {
  // An empty team and no team are different values and must still differ after decoding, so both
  // are tried.
  for (const auto& team : {std::optional<std::string>("TEAM1"), std::optional<std::string>(""),
                           std::optional<std::string>()}) {
    const CodeDirectory directory = sampleDirectory(team);
    EXPECT_EQ(decodeCodeDirectory(encodeCodeDirectory(directory)), directory);
  }
}

TEST(CodeDirectoryTest, LayoutStartsWithMagicVersionLengthAndDigest) {
  const protocol::Bytes bytes = encodeCodeDirectory(sampleDirectory("T"));
  // Numbers are little-endian: the content length 1234 is 0x04d2, stored as d2 04 and six zero
  // bytes.
  const protocol::Bytes expectedStart{'C', 'D', 'I', 'R', 1, 0, 0, 0, 0xd2, 0x04, 0, 0, 0, 0, 0, 0};
  // The terms are magic, version, content length, digest, flags, identifier length, the 7 bytes of
  // "one.two", team length and the one byte of "T".
  ASSERT_EQ(bytes.size(), 4u + 4 + 8 + 32 + 4 + 4 + 7 + 4 + 1);
  EXPECT_TRUE(std::equal(expectedStart.begin(), expectedStart.end(), bytes.begin()));
}

TEST(CodeDirectoryTest, RefusesDamagedEncodings) {
  const protocol::Bytes good = encodeCodeDirectory(sampleDirectory("TEAM1"));
  // Magic, version, content length and digest take 4 + 4 + 8 + 32 = 48 bytes. The identifier's
  // length therefore starts at 52 and its first character is at 56.
  const std::size_t flagsOffset = 48;
  // Clearing the flags leaves the team's bytes in place, so flags and content disagree. Writing
  // 0xff into the length claims 255 identifier characters, more than the encoding holds.
  const std::vector<std::pair<const char*, std::function<void(protocol::Bytes&)>>> damages{
      {"truncated", [](protocol::Bytes& b) { b.pop_back(); }},
      {"trailing byte", [](protocol::Bytes& b) { b.push_back(0); }},
      {"wrong magic", [](protocol::Bytes& b) { b[0] = 'X'; }},
      {"unknown version", [](protocol::Bytes& b) { b[4] = 2; }},
      {"unknown flag", [&](protocol::Bytes& b) { b[flagsOffset] |= 2; }},
      {"team marked absent", [&](protocol::Bytes& b) { b[flagsOffset] = 0; }},
      {"identifier length too big", [&](protocol::Bytes& b) { b[flagsOffset + 4] = 0xff; }},
      {"NUL in identifier", [&](protocol::Bytes& b) { b[flagsOffset + 8] = 0; }},
  };
  for (const auto& [name, damage] : damages) {
    // Every damage gets a fresh copy, so a refusal comes from that change alone.
    protocol::Bytes bytes = good;
    damage(bytes);
    EXPECT_THROW(decodeCodeDirectory(bytes), SignatureFormatError) << name;
  }
}

TEST(SignatureTrailerTest, EndsWithMagicAndDescribesTheBlock) {
  const SignatureTrailer trailer{100, 60, 700};
  const protocol::Bytes bytes = encodeTrailer(trailer);
  ASSERT_EQ(bytes.size(), kTrailerSize);
  EXPECT_EQ(std::string(bytes.end() - 16, bytes.end()), "~code signature~");
  // The three parts and the trailer must add up to the file size: 100 + 60 + 700 + 32 = 892, the
  // number the tests below pass.
  const auto decoded = decodeTrailer(bytes, 100 + 60 + 700 + kTrailerSize);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->contentLength, 100u);
  EXPECT_EQ(decoded->codeDirectoryLength, 60u);
  EXPECT_EQ(decoded->signatureLength, 700u);
}

TEST(SignatureTrailerTest, WithoutMagicTheFileIsUnsigned) {
  protocol::Bytes bytes = encodeTrailer(SignatureTrailer{100, 60, 700});
  // The last byte belongs to the 16-byte magic; the size and the lengths stay right.
  bytes.back() = '!';
  EXPECT_FALSE(decodeTrailer(bytes, 892));
}

// Handing over the wrong number of bytes is a caller's fault; it must not
// look like an unsigned file, even when the bytes end with the magic or lack it.
TEST(SignatureTrailerTest, BytesOfAnotherSizeAreDamageNotAnUnsignedFile) {
  const protocol::Bytes trailer = encodeTrailer(SignatureTrailer{100, 60, 700});
  // Bytes are dropped or added at the front so that the magic still ends the data. The zero-filled
  // and the empty input lack it.
  const protocol::Bytes oneShort(trailer.begin() + 1, trailer.end());
  protocol::Bytes oneLong = trailer;
  oneLong.insert(oneLong.begin(), 0);
  for (const protocol::Bytes& bytes : {oneShort, oneLong, protocol::Bytes(kTrailerSize - 1, 0), protocol::Bytes{}}) {
    EXPECT_THROW(decodeTrailer(bytes, 892), SignatureFormatError) << bytes.size() << " bytes";
  }
}

// A file without a block stays unsigned, also one too short for a trailer.
TEST(SignedFileTest, FilesWithoutABlockAreUnsigned) {
  const int fd = ::memfd_create("unsigned", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  // ftruncate extends the file with zero bytes, so 32 and 4096 leave room for a trailer but hold
  // no magic.
  for (const std::size_t size : {std::size_t{0}, kTrailerSize - 1, kTrailerSize, std::size_t{4096}}) {
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    const SignedFileLayout layout = readSignedFileLayout(fd);
    EXPECT_FALSE(layout.block) << size;
    EXPECT_EQ(layout.contentLength, size);
  }
  ::close(fd);
}

TEST(SignatureTrailerTest, LengthsThatDoNotFitTheFileAreDamage) {
  // The entries with an empty part carry a matching file size, 700 + 32 = 732 and 60 + 32 = 92, so
  // only the empty part can cause the refusal.
  const std::vector<std::pair<SignatureTrailer, std::uint64_t>> cases{
      {{100, 60, 700}, 891},                       // file one byte short
      {{100, 60, 700}, 893},                       // file one byte long
      {{0, 0, 700}, 732},                          // no code directory
      {{0, 60, 0}, 92},                            // no signature
      {{0, kMaxCodeDirectorySize + 1, 1}, 65570},  // code directory too large
      {{~std::uint64_t{0} - 10, 60, 700}, 20},     // lengths overflow
  };
  for (const auto& [trailer, fileSize] : cases) {
    EXPECT_THROW(decodeTrailer(encodeTrailer(trailer), fileSize), SignatureFormatError) << fileSize;
  }
}

}  // namespace
}  // namespace platform::codesign
