#include <fcntl.h>
#include <gtest/gtest.h>

#include <functional>

#include "platform/codesign/anchor_store.h"
#include "platform/codesign/requirement_evaluation.h"
#include "helper/file_descriptor.h"
#include "tests/codesign/codesign_test_support.h"

namespace platform::codesign {
namespace {

using codesign_test::signFile;
using Prepare = std::function<void(const std::filesystem::path&)>;

constexpr const char* kClientRequirement =
    R"(anchor apple generic and identifier "one.two" and certificate leaf[subject.OU] = "TEAM1")";

struct EvaluationCase {
  const char* name;
  Prepare prepare;
  const char* requirement;
  bool satisfied;
  const char* reasonPart;
  const char* anchors = "anchors";  // a folder of the test PKI
};

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const EvaluationCase& testCase, std::ostream* out) { *out << testCase.name; }

void signedAsClient(const std::filesystem::path& file) { signFile(file, "one.two", "TEAM1"); }

Prepare signedBy(const std::string& signer) {
  return [signer](const std::filesystem::path& file) { signFile(file, "one.two", "TEAM1", signer); };
}

Prepare signedAs(const std::string& identifier) {
  return [identifier](const std::filesystem::path& file) { signFile(file, identifier, "TEAM1"); };
}

// Signs, then changes one byte at `offset` from the start or, when negative,
// at -offset bytes before the end.
Prepare thenChanged(Prepare sign, std::ptrdiff_t offset) {
  return [sign, offset](const std::filesystem::path& file) {
    sign(file);
    protocol::Bytes bytes = codesign_test::readFileBytes(file);
    const std::size_t at = offset >= 0 ? static_cast<std::size_t>(offset) : bytes.size() - static_cast<std::size_t>(-offset);
    bytes[at] ^= 0x01;
    codesign_test::writeFileBytes(file, bytes);
  };
}

// Removes `count` bytes just before the trailer (or, with keepTrailer
// false, from the very end).
Prepare signedThenTruncated(std::size_t count, bool keepTrailer) {
  return [count, keepTrailer](const std::filesystem::path& file) {
    signedAsClient(file);
    protocol::Bytes bytes = codesign_test::readFileBytes(file);
    const auto end = keepTrailer ? bytes.end() - 32 : bytes.end();
    bytes.erase(end - static_cast<std::ptrdiff_t>(count), end);
    codesign_test::writeFileBytes(file, bytes);
  };
}

// The code directory starts right after the content, which is the original
// program; its identifier text sits 56 bytes into it.
Prepare signedThenIdentifierRewritten() {
  return [](const std::filesystem::path& file) {
    const std::size_t contentLength = std::filesystem::file_size(file);
    signedAsClient(file);
    protocol::Bytes bytes = codesign_test::readFileBytes(file);
    bytes[contentLength + 56 + 4] = 'X';  // "one.two" -> "one.Xwo"
    codesign_test::writeFileBytes(file, bytes);
  };
}

const EvaluationCase kCases[] = {
    {"admitted", signedAsClient, kClientRequirement, true, ""},
    {"wrong identifier", [](const auto& f) { signFile(f, "one.other", "TEAM1"); }, kClientRequirement, false,
     R"(identifier "one.other" is not "one.two")"},
    {"wrong team in the certificate", signedBy("other-team-leaf"), kClientRequirement, false,
     R"(OU "TEAM2" is not "TEAM1")"},
    {"untrusted anchor", signedBy("untrusted-leaf"), kClientRequirement, false, "does not chain to a trusted anchor"},
    {"expired leaf", signedBy("expired-leaf"), kClientRequirement, false, "expired"},
    {"leaf not for code signing", signedBy("non-code-signing-leaf"), kClientRequirement, false,
     "not meant for code signing"},
    {"leaf without extended key usage", signedBy("no-usage-leaf"), kClientRequirement, false,
     "not meant for code signing"},
    {"intermediate without CA TRUE", signedBy("non-ca-intermediate-leaf"), kClientRequirement, false,
     "invalid CA certificate"},
    {"anchor without CA TRUE", signedBy("non-ca-anchor-leaf"), kClientRequirement, false, "invalid CA certificate",
     "non-ca-anchors"},
    {"content changed after signing", thenChanged(signedAsClient, 100), kClientRequirement, false, "digest mismatch"},
    {"code directory changed after signing", signedThenIdentifierRewritten(), kClientRequirement, false,
     "signature is invalid"},
    {"signature bytes changed", thenChanged(signedAsClient, -40), kClientRequirement, false, "signature"},
    {"block truncated before its trailer", signedThenTruncated(10, true), kClientRequirement, false, "damaged"},
    {"file cut inside the block", signedThenTruncated(10, false), kClientRequirement, false, "not signed"},
    {"unsigned", [](const auto&) {}, kClientRequirement, false, "not signed"},
    // The content is read last: code that fails another check is refused
    // for that, whatever its content.
    {"changed content signed by an untrusted signer", thenChanged(signedBy("untrusted-leaf"), 100),
     kClientRequirement, false, "does not chain to a trusted anchor"},
    {"changed content signed with another identifier", thenChanged(signedAs("one.other"), 100), kClientRequirement,
     false, R"(identifier "one.other" is not "one.two")"},
    {"changed content signed for another team", thenChanged(signedBy("other-team-leaf"), 100), kClientRequirement,
     false, R"(OU "TEAM2" is not "TEAM1")"},
    {"unsupported clause", signedAsClient, R"(anchor apple generic and info[Version] = "1")", false,
     "requirement syntax"},
    {"any valid signature satisfies an identifier-only requirement", signedBy("untrusted-leaf"),
     R"(identifier "one.two")", true, ""},
};

class RequirementEvaluationTest : public ::testing::TestWithParam<EvaluationCase> {};

TEST_P(RequirementEvaluationTest, GivesTheExpectedVerdict) {
  const EvaluationCase& testCase = GetParam();
  codesign_test::TemporaryFolder folder;
  const std::filesystem::path program = folder / "program";
  std::filesystem::copy_file(CODESIGN_SAMPLE_PROGRAM, program);
  testCase.prepare(program);

  const AnchorStore anchors = AnchorStore::fromPath(codesign_test::testPki() / testCase.anchors);
  helper::FileDescriptor fd(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd.isOpen());
  const Verdict verdict = evaluateRequirement(fd.get(), testCase.requirement, anchors);
  EXPECT_EQ(verdict.satisfied, testCase.satisfied) << verdict.reason;
  EXPECT_NE(verdict.reason.find(testCase.reasonPart), std::string::npos) << verdict.reason;
  EXPECT_EQ(verdict.reason.empty(), testCase.satisfied) << verdict.reason;
}

INSTANTIATE_TEST_SUITE_P(Table, RequirementEvaluationTest, ::testing::ValuesIn(kCases),
                         [](const auto& parameter) {
                           std::string name = parameter.param.name;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

TEST(AnchorStoreTest, NoAnchorsRefuseEveryAnchoredRequirement) {
  codesign_test::TemporaryFolder folder;
  const std::filesystem::path program = folder / "program";
  std::filesystem::copy_file(CODESIGN_SAMPLE_PROGRAM, program);
  signedAsClient(program);
  std::filesystem::create_directory(folder / "empty");
  helper::FileDescriptor fd(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
  const Verdict verdict = evaluateRequirement(fd.get(), kClientRequirement, AnchorStore::fromPath(folder / "empty"));
  EXPECT_FALSE(verdict.satisfied);
  EXPECT_EQ(verdict.reason, "no trusted code-signing anchors are installed");
}

}  // namespace
}  // namespace platform::codesign

namespace platform::codesign {
namespace {

// Every byte of the code directory and the trailer is covered: by the CMS
// signature or by the length and magic checks. Changing any one refuses.
// A sample of the signature's own bytes is changed too, to show that damage
// there does not upset the evaluation (the sanitizer build checks the memory
// accesses); some of those bytes, such as unsigned DER fields, need not refuse.
TEST(DamagedBlockTest, EveryChangedByteOfTheDirectoryOrTrailerRefuses) {
  codesign_test::TemporaryFolder folder;
  const std::filesystem::path program = folder / "program";
  const std::size_t contentLength = 1000;  // small: the content is hashed once per changed byte
  codesign_test::writeFileBytes(program, protocol::Bytes(contentLength, 0x90));
  signedAsClient(program);
  const protocol::Bytes original = codesign_test::readFileBytes(program);
  const std::size_t trailerStart = original.size() - 32;
  const std::size_t signatureLength = original[trailerStart + 12] | std::size_t{original[trailerStart + 13]} << 8;
  const std::size_t signatureStart = trailerStart - signatureLength;
  const AnchorStore anchors = AnchorStore::fromPath(codesign_test::testPki() / "anchors");

  for (std::size_t at = contentLength; at < original.size(); ++at) {
    const bool inSignature = at >= signatureStart && at < trailerStart;
    if (inSignature && (at - signatureStart) % 16 != 0) continue;  // a sample is enough there
    protocol::Bytes bytes = original;
    bytes[at] ^= 0x20;
    codesign_test::writeFileBytes(program, bytes);
    helper::FileDescriptor fd(::open(program.c_str(), O_RDONLY | O_CLOEXEC));
    const Verdict verdict = evaluateRequirement(fd.get(), kClientRequirement, anchors);
    if (!inSignature) {
      EXPECT_FALSE(verdict.satisfied) << "byte " << at - contentLength << " of the block";
    }
  }
}

}  // namespace
}  // namespace platform::codesign
