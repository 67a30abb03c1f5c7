// The covered content's length is chosen by whoever made the file, so
// evaluation reads it last and only up to a bound: a peer's file of any
// length costs the helper no more than its signature block until the
// signature, the signer and the clauses have held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <stdexcept>

#include "platform/codesign/anchor_store.h"
#include "platform/codesign/cms_signature.h"
#include "platform/codesign/code_directory.h"
#include "platform/codesign/file_digest.h"
#include "platform/codesign/requirement_evaluation.h"
#include "platform/codesign/signature_trailer.h"
#include "helper/file_descriptor.h"
#include "platform/codesign/validated_code.h"
#include "tests/codesign/codesign_test_support.h"

namespace platform::codesign {
namespace {

constexpr const char* kClientRequirement =
    R"(anchor apple generic and identifier "one.two" and certificate leaf[subject.OU] = "TEAM1")";
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// What this thread has passed to read calls so far, in bytes.
std::uint64_t bytesReadByThisThread() {
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  throw std::runtime_error("/proc/thread-self/io has no rchar line");
}

enum class Digest { right, wrong };

// `coveredLength` bytes of hole (no disk space, but every byte readable as
// zero) followed by a block that claims them, signed by the PKI's `signer`.
// With a wrong digest nothing may get as far as comparing it.
void writeSparseSignedFile(const std::filesystem::path& file, std::uint64_t coveredLength,
                           const std::string& identifier, const std::string& signer, Digest digest = Digest::wrong) {
  const helper::FileDescriptor fd(::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.isOpen() || ::ftruncate(fd.get(), static_cast<off_t>(coveredLength)) != 0) {
    throw std::runtime_error("cannot make " + file.string());
  }
  const CodeDirectory directory{
      identifier, "TEAM1", coveredLength,
      digest == Digest::right ? sha256OfPrefix(fd.get(), coveredLength) : protocol::Bytes(kContentDigestSize, 0x5a)};
  protocol::Bytes block = encodeCodeDirectory(directory);
  const protocol::Bytes signature = signDetached(block, codesign_test::signingIdentity(signer));
  const SignatureTrailer trailer{coveredLength, static_cast<std::uint32_t>(block.size()),
                                 static_cast<std::uint32_t>(signature.size())};
  block.insert(block.end(), signature.begin(), signature.end());
  const protocol::Bytes trailerBytes = encodeTrailer(trailer);
  block.insert(block.end(), trailerBytes.begin(), trailerBytes.end());
  if (::pwrite(fd.get(), block.data(), block.size(), static_cast<off_t>(coveredLength)) !=
      static_cast<ssize_t>(block.size())) {
    throw std::runtime_error("cannot write " + file.string());
  }
}

struct HugeContentCase {
  const char* name;
  std::uint64_t coveredLength;
  const char* identifier;
  const char* signer;
  const char* reasonPart;
};

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const HugeContentCase& testCase, std::ostream* out) { *out << testCase.name; }

const HugeContentCase kHugeContentCases[] = {
    {"UntrustedSignerOf64GiB", 64 * kGiB, "one.two", "untrusted-leaf", "does not chain to a trusted anchor"},
    {"WrongIdentifierOf64MiB", 64 * kMiB, "one.other", "leaf", R"(identifier "one.other" is not "one.two")"},
    {"TrustedSignerOneByteOverTheBound", kMaxCoveredContentLength + 1, "one.two", "leaf",
     "signed content of 268435457 bytes is longer than the 268435456 bytes accepted"},
    {"TrustedSignerOf64GiB", 64 * kGiB, "one.two", "leaf", "is longer than the 268435456 bytes accepted"},
};

class HugeContentTest : public ::testing::TestWithParam<HugeContentCase> {};

TEST_P(HugeContentTest, IsRefusedWithoutReadingTheContent) {
  const HugeContentCase& testCase = GetParam();
  codesign_test::TemporaryFolder folder;
  const std::filesystem::path program = folder / "program";
  writeSparseSignedFile(program, testCase.coveredLength, testCase.identifier, testCase.signer);
  const AnchorStore anchors = AnchorStore::fromPath(codesign_test::testPki() / "anchors");
  const helper::FileDescriptor fd(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.isOpen());

  const std::uint64_t readBefore = bytesReadByThisThread();
  const Verdict verdict = evaluateRequirement(fd.get(), kClientRequirement, anchors);
  const std::uint64_t read = bytesReadByThisThread() - readBefore;

  EXPECT_FALSE(verdict.satisfied);
  EXPECT_NE(verdict.reason.find(testCase.reasonPart), std::string::npos) << verdict.reason;
  // The block is about 1 KiB, and its signature is read in one piece.
  EXPECT_LT(read, 64 * 1024u) << "bytes read";
}

INSTANTIATE_TEST_SUITE_P(Table, HugeContentTest, ::testing::ValuesIn(kHugeContentCases),
                         [](const auto& parameter) { return std::string(parameter.param.name); });

// The bound itself is admitted, after one pass over the content.
TEST(CoveredContentBoundTest, ContentAtTheBoundIsReadAndJudged) {
  codesign_test::TemporaryFolder folder;
  const std::filesystem::path program = folder / "program";
  writeSparseSignedFile(program, kMaxCoveredContentLength, "one.two", "leaf", Digest::right);
  const AnchorStore anchors = AnchorStore::fromPath(codesign_test::testPki() / "anchors");
  const helper::FileDescriptor fd(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.isOpen());

  const std::uint64_t readBefore = bytesReadByThisThread();
  const Verdict verdict = evaluateRequirement(fd.get(), kClientRequirement, anchors);
  EXPECT_TRUE(verdict.satisfied) << verdict.reason;
  EXPECT_GE(bytesReadByThisThread() - readBefore, kMaxCoveredContentLength);
}

}  // namespace
}  // namespace platform::codesign
