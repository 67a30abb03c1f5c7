#include <gtest/gtest.h>

#include <functional>

#include "platform/codesign/file_digest.h"
#include "platform/codesign/running_code_signing_information_source.h"
#include "tests/codesign/codesign_test_support.h"
#include "tests/support/child_process.h"

namespace {

using codesign_test::quoteForShell;
using codesign_test::runCommand;
using codesign_test::signFile;

// Copies of the probe program, prepared one way or another and run.
class OwnIdentityTest : public ::testing::Test {
 protected:
  std::filesystem::path copyOfProbe(const std::string& name) {
    const std::filesystem::path copy = folder_ / name;
    std::filesystem::copy_file(CODESIGN_IDENTITY_PROBE, copy);
    return copy;
  }

  static std::string run(const std::filesystem::path& program) {
    const codesign_test::CommandResult result = runCommand(quoteForShell(program));
    EXPECT_EQ(result.status, 0);
    return result.output;
  }

  codesign_test::TemporaryFolder folder_;
};

TEST_F(OwnIdentityTest, ReportsTheSignedIdentifiersAndItsPath) {
  const auto probe = copyOfProbe("signed");
  signFile(probe, "one.two.three", "TEAM1");
  EXPECT_EQ(run(probe), "identifier=\"one.two.three\"\nteamid=\"TEAM1\"\npath=" + probe.string() + "\n");
}

TEST_F(OwnIdentityTest, UnsignedCodeHasNeitherEntry) {
  const auto probe = copyOfProbe("unsigned");
  EXPECT_EQ(run(probe), "identifier absent\nteamid absent\npath=" + probe.string() + "\n");
}

TEST_F(OwnIdentityTest, TeamlessAndEmptyIdentifierSignaturesReportWhatTheyState) {
  const auto teamless = copyOfProbe("teamless");
  signFile(teamless, "one.two.three", std::nullopt);
  EXPECT_EQ(run(teamless), "identifier=\"one.two.three\"\nteamid absent\npath=" + teamless.string() + "\n");

  const auto emptyIdentifier = copyOfProbe("empty-identifier");
  signFile(emptyIdentifier, "", "TEAM1");
  EXPECT_EQ(run(emptyIdentifier), "identifier=\"\"\nteamid=\"TEAM1\"\npath=" + emptyIdentifier.string() + "\n");
}

// The own signature is read without validation: an untrusted signer still
// names the helper, a damaged block is a failure of the last step.
TEST_F(OwnIdentityTest, ReadsWithoutValidatingButRefusesADamagedBlock) {
  const auto untrusted = copyOfProbe("untrusted");
  signFile(untrusted, "one.two.three", "TEAM1", "untrusted-leaf");
  EXPECT_EQ(run(untrusted), "identifier=\"one.two.three\"\nteamid=\"TEAM1\"\npath=" + untrusted.string() + "\n");

  const auto damaged = copyOfProbe("damaged");
  signFile(damaged, "one.two.three", "TEAM1");
  protocol::Bytes bytes = codesign_test::readFileBytes(damaged);
  bytes.erase(bytes.end() - 40);  // one byte less than the trailer says
  codesign_test::writeFileBytes(damaged, bytes);
  EXPECT_EQ(run(damaged), "failure=signingInformation\npath=" + damaged.string() + "\n");
}

TEST_F(OwnIdentityTest, CodeThatCannotBeOpenedOrReadFailsAtItsStep) {
  using Failure = helper::SigningInformationFailure;
  using platform::codesign::RunningCodeSigningInformationSource;
  EXPECT_EQ(RunningCodeSigningInformationSource(folder_ / "missing").copyOwnSigningInformation().failure,
            Failure::codeSignature);
  EXPECT_EQ(RunningCodeSigningInformationSource(folder_.path()).copyOwnSigningInformation().failure,
            Failure::staticCode);
}

// An upgrade may rename a new file over the program's path, or remove it,
// after the program started and before it hashes itself: the digest is still
// that of the file it runs, as the helper reports it.
TEST_F(OwnIdentityTest, TheDigestIsOfTheRunningFileWhateverHappenedToItsPath) {
  const std::vector<std::pair<const char*, std::function<void(const std::filesystem::path&)>>> upgrades{
      {"renamed-over",
       [](const std::filesystem::path& program) {
         const std::filesystem::path newer = program.string() + ".new";
         codesign_test::writeFileBytes(newer, protocol::Bytes{'n', 'e', 'w'});
         std::filesystem::rename(newer, program);
       }},
      {"removed", [](const std::filesystem::path& program) { std::filesystem::remove(program); }},
  };
  for (const auto& [name, upgrade] : upgrades) {
    const std::filesystem::path program = folder_ / name;
    std::filesystem::copy_file(CODESIGN_RUNNING_EXECUTABLE_PROBE, program);
    const std::string runningDigest = platform::codesign::digestText(platform::codesign::sha256OfFile(program));

    test_support::ChildProcess child({program.string()}, test_support::ErrorOutput::inherited);
    ASSERT_EQ(child.readLine(), "ready") << name;
    upgrade(program);
    child.writeLine("hash now");
    EXPECT_EQ(child.readLine(), runningDigest) << name;
    EXPECT_EQ(child.wait(), 0) << name;
  }
}

}  // namespace
