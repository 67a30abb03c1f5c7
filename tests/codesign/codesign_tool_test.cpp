/*
 * Runs the signing tool as a separate process and checks what a caller would see: its exit status
 * and standard output. Each test gets its own copy of the sample program, signs it with the test
 * PKI and then verifies or displays it. Throughout, status 0 means success, 1 that a file was
 * refused or its signature is damaged, and 2 that the request itself could not be carried out.
 */
#include <gtest/gtest.h>

#include "tests/codesign/codesign_test_support.h"

namespace {

using codesign_test::quoteForShell;
using codesign_test::runCommand;

// Runs helper-codesign through the shell, standard error kept apart.
class CodesignToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = folder_ / "program";
    std::filesystem::copy_file(CODESIGN_SAMPLE_PROGRAM, program_);
  }

  // The arguments go to the shell as they are, so that one string can hold several options;
  // callers must quote paths and other values themselves. Messages on standard error are dropped,
  // so tests can only tell such failures by the status.
  static codesign_test::CommandResult tool(const std::string& arguments) {
    return runCommand(quoteForShell(CODESIGN_TOOL) + " " + arguments + " 2>/dev/null");
  }

  static std::string pki(const std::string& name) { return quoteForShell(codesign_test::testPki() / name); }

  // The identity is a piece of command line, such as "--identifier one.two --team TEAM1", not a
  // single value. The program is signed in place, so a later call signs an already signed file.
  codesign_test::CommandResult sign(const std::string& identity, const std::string& leaf = "leaf") {
    return tool("sign " + identity + " --certificate " + pki(leaf + ".pem") + " --key " + pki(leaf + ".key") +
                " --chain " + pki("intermediate.pem") + " " + quoteForShell(program_));
  }

  // A requirement holds spaces and double quotes, and quoting keeps it one argument.
  codesign_test::CommandResult verify(const std::string& requirement) {
    return tool("verify --anchors " + pki("anchors") + " --requirement " + quoteForShell(requirement) + " " +
                quoteForShell(program_));
  }

  codesign_test::TemporaryFolder folder_;
  std::filesystem::path program_;
};

TEST_F(CodesignToolTest, SignsVerifiesAndDisplays) {
  // Taken before signing, because the display must report the length of the content without the
  // signature.
  const auto originalSize = std::filesystem::file_size(program_);
  const auto signedResult = sign("--identifier one.two --team TEAM1");
  ASSERT_EQ(signedResult.status, 0);
  EXPECT_EQ(signedResult.output, program_.string() + ": signed as \"one.two\" for team \"TEAM1\"\n");
  EXPECT_EQ(runCommand(quoteForShell(program_)).status, 0) << "the signed program must still run";

  const auto verified = verify(R"(anchor apple generic and identifier "one.two" and certificate leaf[subject.OU] = "TEAM1")");
  EXPECT_EQ(verified.status, 0);
  EXPECT_EQ(verified.output, program_.string() + ": valid\n");

  const auto shown = tool("display " + quoteForShell(program_));
  EXPECT_EQ(shown.status, 0);
  // Only the digest's label is checked, as its value depends on the sample program.
  EXPECT_NE(shown.output.find("Identifier: one.two\nTeamIdentifier: TEAM1\nContentLength: " +
                              std::to_string(originalSize) + "\nContentDigest: sha256:"),
            std::string::npos)
      << shown.output;
  // Both certificates must be shown: the signer's own and the intermediate that was passed as its
  // chain.
  EXPECT_NE(shown.output.find("Certificate: O=Test,OU=TEAM1,CN=Test Signer\n"), std::string::npos) << shown.output;
  EXPECT_NE(shown.output.find("Certificate: CN=Test Code Signing Intermediate\n"), std::string::npos) << shown.output;
}

TEST_F(CodesignToolTest, ResigningReplacesTheEarlierBlock) {
  const auto originalSize = std::filesystem::file_size(program_);
  ASSERT_EQ(sign("--identifier one.two --team TEAM1").status, 0);
  // Signed by the same leaf, whose OU is TEAM1, although the team given is TEAM2. The requirement
  // below therefore names only the anchor and the identifier.
  ASSERT_EQ(sign("--identifier one.three --team TEAM2").status, 0);
  const auto shown = tool("display " + quoteForShell(program_)).output;
  // Had the second signature covered the first one as content, this length would exceed the
  // original size.
  EXPECT_NE(shown.find("Identifier: one.three\nTeamIdentifier: TEAM2\nContentLength: " + std::to_string(originalSize) +
                       "\n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(verify(R"(anchor apple generic and identifier "one.three")").status, 0);
  // The earlier identifier must no longer satisfy anything, which shows that verification reads
  // the new block.
  EXPECT_EQ(verify(R"(identifier "one.two")").status, 1);
}

TEST_F(CodesignToolTest, DisplaysUnsignedAndTeamlessFiles) {
  // Compared whole: an unsigned file gives this one line and nothing else.
  EXPECT_EQ(tool("display " + quoteForShell(program_)).output, "Signature: none\n");
  ASSERT_EQ(sign("--identifier one.two").status, 0);
  EXPECT_NE(tool("display " + quoteForShell(program_)).output.find("Identifier: one.two\nTeamIdentifier: not set\n"),
            std::string::npos);
}

TEST_F(CodesignToolTest, ExitStatusesSayWhatHappened) {
  ASSERT_EQ(sign("--identifier one.two --team TEAM1").status, 0);
  const auto refused = verify(R"(identifier "one.other")");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, program_.string() + ": refused: identifier \"one.two\" is not \"one.other\"\n");
  // The identifier lacks its quotes here. The text cannot be evaluated, yet the result is 1 like
  // any refusal, so a mistyped requirement does not let a file pass.
  EXPECT_EQ(verify("identifier one.two").status, 1) << "an unsupported requirement is a refusal";

  EXPECT_EQ(tool("").status, 2);
  EXPECT_EQ(tool("sign --identifier x " + quoteForShell(program_)).status, 2) << "certificate and key required";
  // A missing file or anchors folder gives 2, as nothing could be judged. An anchors folder that
  // exists but breaks the rules gives 1 instead.
  EXPECT_EQ(tool("verify --anchors " + pki("anchors") + " " + quoteForShell(folder_ / "missing")).status, 2);
  EXPECT_EQ(tool("verify --anchors " + quoteForShell(folder_ / "missing") + " " + quoteForShell(program_)).status, 2);
  // Both files are readable, but the key is the root's and the certificate the leaf's, so signing
  // must fail before it writes a signature nobody could verify.
  EXPECT_EQ(tool("sign --identifier x --certificate " + pki("leaf.pem") + " --key " + pki("anchor.key") + " " +
                 quoteForShell(program_))
                .status,
            2)
      << "a key that does not belong to the certificate";

  protocol::Bytes bytes = codesign_test::readFileBytes(program_);
  // Takes out one byte and leaves the last 39 as they were. The file must then be reported as
  // damaged and not as unsigned, which would print "Signature: none" with status 0.
  bytes.erase(bytes.end() - 40);
  codesign_test::writeFileBytes(program_, bytes);
  const auto damaged = tool("display " + quoteForShell(program_));
  EXPECT_EQ(damaged.status, 1);
  EXPECT_NE(damaged.output.find("damaged signature"), std::string::npos);
}

// --helper and --client-of check what the helper itself checks: its own
// signature for its identifier with a team, and its client against the
// requirement it derives from its own signature.
TEST_F(CodesignToolTest, VerifiesTheHelperAndItsClientAsTheHelperAdmitsThem) {
  const std::filesystem::path helper = folder_ / "helper";
  std::filesystem::copy_file(program_, helper);
  // Like sign(), but for a file of choice. ASSERT_EQ needs a function returning void and leaves
  // only this lambda when it fails, so the loop below still goes on to verify.
  const auto signAs = [&](const std::filesystem::path& file, const std::string& identity, const std::string& leaf) {
    ASSERT_EQ(tool("sign " + identity + " --certificate " + pki(leaf + ".pem") + " --key " + pki(leaf + ".key") +
                   " --chain " + pki("intermediate.pem") + " " + quoteForShell(file))
                  .status,
              0);
  };
  const std::string asHelper = "--helper one.two.three";
  const std::string asClient = "--client-of " + quoteForShell(helper);
  const std::string helperIdentity = "--identifier one.two.three --team TEAM1";
  const std::string valid = program_.string() + ": valid\n";
  const std::string refused = program_.string() + ": refused: ";
  // A helper signed as one.two.three for TEAM1 admits clients with the identifier one.two and the
  // certificate OU TEAM1, as the refusals below show. A missing team gives 1 when the helper
  // itself is verified, but 2 when it is named by --client-of, since no requirement can then be
  // derived. An empty output goes with status 2, where the message is on standard error.
  const struct {
    const char* name;
    std::string helperIdentity;  // of the helper that --client-of names
    std::string fileIdentity;    // of the file verified
    std::string fileLeaf;
    std::string options;
    int status;
    std::string output;
  } cases[] = {
      {"helper", "", helperIdentity, "leaf", asHelper, 0, valid},
      {"helper for another identifier", "", "--identifier one.two.four --team TEAM1", "leaf", asHelper, 1,
       refused + "identifier \"one.two.four\" is not \"one.two.three\"\n"},
      {"helper without a team", "", "--identifier one.two.three", "leaf", asHelper, 1,
       refused + "signed without a team identifier (the helper would end with \"Missing helper signing "
                 "information\")\n"},
      {"helper by an untrusted signer", "", helperIdentity, "untrusted-leaf", asHelper, 1,
       refused + "signer certificate does not chain to a trusted anchor: unable to get local issuer certificate\n"},
      {"client", helperIdentity, "--identifier one.two --team TEAM1", "leaf", asClient, 0, valid},
      {"client of another team", helperIdentity, "--identifier one.two --team TEAM2", "other-team-leaf", asClient, 1,
       refused + "signer certificate OU \"TEAM2\" is not \"TEAM1\"\n"},
      {"client signed as the helper", helperIdentity, helperIdentity, "leaf", asClient, 1,
       refused + "identifier \"one.two.three\" is not \"one.two\"\n"},
      {"client of a helper without a team", "--identifier one.two.three", "--identifier one.two --team TEAM1", "leaf",
       asClient, 2, ""},
      {"two requirements at once", helperIdentity, "--identifier one.two --team TEAM1", "leaf",
       asHelper + " " + asClient, 2, ""},
  };
  for (const auto& example : cases) {
    SCOPED_TRACE(example.name);
    // The --helper cases leave this empty because they do not look at the helper file. Elsewhere
    // it is signed anew for each case, so no case depends on the identity an earlier one left.
    if (!example.helperIdentity.empty()) signAs(helper, example.helperIdentity, "leaf");
    // Signs over the previous case's signature, which works because signing again replaces the
    // earlier block.
    signAs(program_, example.fileIdentity, example.fileLeaf);
    const auto result =
        tool("verify --anchors " + pki("anchors") + " " + example.options + " " + quoteForShell(program_));
    EXPECT_EQ(result.status, example.status);
    EXPECT_EQ(result.output, example.output);
  }
}

// Help and version are answers, not mistakes: output and status 0. A
// mistake prints the usage on standard error with status 2.
TEST_F(CodesignToolTest, HelpAndVersionExitZeroOnStandardOutput) {
  for (const char* option : {"--help", "-h"}) {
    const auto help = tool(option);
    EXPECT_EQ(help.status, 0) << option;
    // rfind with position 0 can only match at the start, so this tests a prefix and leaves the
    // rest of the help text free to change.
    EXPECT_EQ(help.output.rfind("usage: helper-codesign sign ", 0), 0u) << option << ": " << help.output;
  }
  const auto version = tool("--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, "helper-codesign " PACKAGE_VERSION "\n");
  const auto unknown = tool("--frobnicate");
  EXPECT_EQ(unknown.status, 2);
  // Empty because the usage went to standard error, so a script reading the output does not take
  // it for a result.
  EXPECT_EQ(unknown.output, "");
}

// The tool applies the trust store's rules to the anchors it is given, and
// says which file breaks which rule.
TEST_F(CodesignToolTest, VerifySaysWhyTheAnchorsAreNotTrusted) {
  // The signature is good, so the anchors are the only reason left to refuse.
  ASSERT_EQ(sign("--identifier one.two --team TEAM1").status, 0);
  const std::filesystem::path anchors = folder_ / "anchors";
  std::filesystem::create_directory(anchors);
  std::filesystem::copy_file(codesign_test::testPki() / "anchor.pem", anchors / "anchor.pem");
  // Set explicitly because the mode of a new folder depends on the umask. 0775 adds the group's
  // write bit to 0755, and that one bit is the rule broken here.
  std::filesystem::permissions(anchors, std::filesystem::perms(0775));

  // No requirement is given, which shows that the anchors are checked even then.
  const auto refused = tool("verify --anchors " + quoteForShell(anchors) + " " + quoteForShell(program_));
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.output, program_.string() + ": refused: the anchors in \"" + anchors.string() +
                                "\" are not trusted: \"" + anchors.string() +
                                "\" is writable by group or others (anchors must be owned by root, writable only by "
                                "root and not symbolic links)\n");
}

}  // namespace
