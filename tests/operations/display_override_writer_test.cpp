/*
 * Sends encoded override requests to applyDisplayOverrideRequest and checks the files, their
 * attributes and the recorded tool calls. Changes apply one after another in request order, each
 * either storing a property list under a vendor folder or removing one. The first failing change
 * ends the request, and what came before it stays. The defaults tool runs after the changes and
 * only when display resolution is to be enabled, so its failure fails the request but undoes
 * nothing. Links in the override tree must never lead a write or a removal outside it.
 */
#include "helper/display_override_writer.h"

#include <unistd.h>

#include "tests/operations/operation_test_support.h"

namespace helper::testing {
namespace {

using Case = PrivilegedHelperError::Case;

const std::string kOverrides = "/Library/Displays/Contents/Resources/Overrides";
const std::vector<std::string> kEnableResolutionArguments{
    "write", "/Library/Preferences/com.apple.windowserver", "DisplayResolutionEnabled", "-bool", "YES"};

// The property list carries the same two identifiers as the change; a list for another display is
// refused with invalidDisplayOverride.
protocol::PrivilegedDisplayOverrideChange write(std::int64_t vendorID, std::int64_t productID) {
  return {vendorID, productID, overridePropertyList(vendorID, productID)};
}

// A missing property list means removal. An empty one is not the same: it counts as a write.
protocol::PrivilegedDisplayOverrideChange removal(std::int64_t vendorID, std::int64_t productID) {
  return {vendorID, productID, std::nullopt};
}

class DisplayOverrideWriter : public OperationTest {
 protected:
  // Goes through the encoded form, so that each test covers decoding as well as applying.
  Outcome apply(const std::vector<protocol::PrivilegedDisplayOverrideChange>& changes,
                bool enableDisplayResolution = false) {
    const Bytes request = overrideRequest(changes, enableDisplayResolution);
    return outcomeOf([&] { applyDisplayOverrideRequest(request, service); });
  }
};

TEST_F(DisplayOverrideWriter, NamesUseLowercaseHexadecimalWithoutPaddingAndCreateTheRoot) {
  const struct {
    std::int64_t vendorID;
    std::int64_t productID;
    // For example 16 is 10 and 171 is ab in hexadecimal, and 4294967295, the largest identifier
    // allowed, is ffffffff.
    const char* path;
  } cases[] = {
      {0, 0, "DisplayVendorID-0/DisplayProductID-0"},
      {16, 171, "DisplayVendorID-10/DisplayProductID-ab"},
      {4294967295, 4294967295, "DisplayVendorID-ffffffff/DisplayProductID-ffffffff"},
  };
  for (const auto& example : cases) {
    // Each example starts without the override root, so the listing below holds just its own
    // folder and file.
    sandbox::reset();
    const auto change = write(example.vendorID, example.productID);
    ASSERT_TRUE(apply({change}).succeeded) << example.path;
    // The part before the slash is the vendor folder, which the listing gives ahead of the file in
    // it.
    EXPECT_EQ(treeBelow(kOverrides), (std::vector<std::string>{
                                        std::string(example.path).substr(0, std::string(example.path).find('/')),
                                        example.path}));
    EXPECT_EQ(bytesOf(sandbox::readFile(kOverrides + "/" + example.path)), *change.propertyListData);
  }
}

TEST_F(DisplayOverrideWriter, IdentifiersOutsideTheUnsigned32BitRangeAreRefusedBeforeAnythingElse) {
  // These are the nearest values outside the range. Cut to 32 bits they would turn into 4294967295
  // and 0, both valid, so the check has to come before any narrowing.
  for (const std::int64_t invalid : {std::int64_t{-1}, std::int64_t{4294967296}}) {
    // An empty property list would fail to parse: the identifier check comes first.
    const std::vector<protocol::PrivilegedDisplayOverrideChange> changes{
        {invalid, 1, Bytes{}}, {1, invalid, Bytes{}}, removal(invalid, 1), removal(1, invalid)};
    for (const auto& change : changes) {
      // Calls the single change directly, so that a refusal cannot come from encoding or decoding
      // the request.
      const Outcome outcome = outcomeOf([&] {
        applyDisplayOverrideChange(service, change.vendorID, change.productID, change.propertyListData);
      });
      EXPECT_TRUE(outcome.failedWith(Case::invalidDisplayIdentifier)) << ::testing::PrintToString(outcome);
    }
  }
  EXPECT_TRUE(treeBelow("/Library").empty());
}

TEST_F(DisplayOverrideWriter, NoChangesTouchNothingAndRunTheToolOnlyWhenAsked) {
  ASSERT_TRUE(apply({}).succeeded);
  EXPECT_TRUE(defaults.calls().empty());

  ASSERT_TRUE(apply({}, true).succeeded);
  EXPECT_EQ(defaults.calls(), std::vector<std::vector<std::string>>{kEnableResolutionArguments});
  EXPECT_TRUE(nvram.calls().empty());
  EXPECT_TRUE(treeBelow("/Library").empty());
}

// The first change is written, the second fails because its list names product 5 instead of 4, and
// the third is never reached. The tool does not run although the request asks for it.
TEST_F(DisplayOverrideWriter, AFailingChangeEndsTheRequestWithEarlierChangesKept) {
  // The second change's property list is for another display.
  const Outcome outcome = apply({write(1, 2), {3, 4, overridePropertyList(3, 5)}, write(6, 7)}, true);

  EXPECT_TRUE(outcome.failedWith(Case::invalidDisplayOverride)) << ::testing::PrintToString(outcome);
  EXPECT_EQ(treeBelow(kOverrides),
            (std::vector<std::string>{"DisplayVendorID-1", "DisplayVendorID-1/DisplayProductID-2"}));
  EXPECT_TRUE(defaults.calls().empty());
}

TEST_F(DisplayOverrideWriter, ChangesForOneDisplayApplyInOrder) {
  const std::string file = kOverrides + "/DisplayVendorID-10/DisplayProductID-ab";
  // The same two changes in either order end differently, so they may not be sorted or merged per
  // display.
  ASSERT_TRUE(apply({write(16, 171), removal(16, 171)}).succeeded);
  EXPECT_FALSE(sandbox::exists(file));
  EXPECT_TRUE(sandbox::exists(kOverrides + "/DisplayVendorID-10")) << "the vendor folder stays";

  ASSERT_TRUE(apply({removal(16, 171), write(16, 171)}).succeeded);
  EXPECT_TRUE(sandbox::exists(file));
}

// The service may write only where its unit lets it: a folder it cannot
// create on a read-only file system is named as lying outside those paths,
// so that the message points at the installation, not at the disk.
TEST_F(DisplayOverrideWriter, AFolderOnAReadOnlyFileSystemIsNamedAsOutsideTheWritablePaths) {
  sandbox::makeDirectories("/Library/Displays");
  // "Displays" exists already, so "Contents" is the first folder that has to be created, and the
  // one the message names.
  sandbox::makeReadOnly("/Library/Displays");
  const Outcome outcome = apply({write(16, 171)});
  EXPECT_EQ(outcome.platformError,
            "Cannot create the directory \"/Library/Displays/Contents\": Read-only file system (the folder lies "
            "outside the paths that the helper's service may write)");
}

TEST_F(DisplayOverrideWriter, RemovingAMissingOverrideCreatesNothing) {
  // A removal must look for the file without creating the folders on the way to it, as a write
  // would.
  ASSERT_TRUE(apply({removal(16, 171)}).succeeded);
  EXPECT_TRUE(treeBelow("/Library").empty());
}

TEST_F(DisplayOverrideWriter, ABinaryPropertyListIsStoredByteForByte) {
  const Bytes binary = binaryOverridePropertyList(16, 171);
  // Makes sure the sample really is in the binary format before its bytes are compared.
  ASSERT_EQ(std::string(binary.begin(), binary.begin() + 6), "bplist");
  ASSERT_TRUE(apply({{16, 171, binary}}).succeeded);
  EXPECT_EQ(bytesOf(sandbox::readFile(kOverrides + "/DisplayVendorID-10/DisplayProductID-ab")), binary);
}

TEST_F(DisplayOverrideWriter, OverwritingReplacesContentOwnerAndMode) {
  const std::string file = kOverrides + "/DisplayVendorID-10/DisplayProductID-ab";
  // Mode 0600 differs from the 0644 expected below, so a mode carried over from the old file would
  // show.
  sandbox::writeFile(file, "old content that is longer than the new one", 0600);
  // Only a real root can give the file another owner; a mapped root has only uid 0.
  const bool otherOwner = ::chown(file.c_str(), 1234, 1234) == 0;

  ASSERT_TRUE(apply({write(16, 171)}).succeeded);

  EXPECT_EQ(bytesOf(sandbox::readFile(file)), overridePropertyList(16, 171));
  const auto status = sandbox::statNoFollow(file);
  ASSERT_TRUE(status);
  // The mask keeps the set-user-ID, set-group-ID and sticky bits too, so none of them may be set.
  EXPECT_EQ(status->st_mode & 07777, 0644u);
  EXPECT_EQ(status->st_uid, 0u) << (otherOwner ? "owner 1234 was replaced" : "");
  EXPECT_EQ(status->st_gid, 0u);
}

// Parsing comes before any folder is created, so the failed write leaves no empty vendor folder
// behind.
TEST_F(DisplayOverrideWriter, AnEmptyPropertyListIsAWriteThatFailsToParse) {
  const Outcome outcome = apply({{16, 171, Bytes{}}});
  EXPECT_TRUE(outcome.platformError) << ::testing::PrintToString(outcome);
  EXPECT_TRUE(treeBelow("/Library").empty());
}

TEST_F(DisplayOverrideWriter, AnUndecodableRequestTouchesNothing) {
  // JSON that breaks off inside the array, so not even a first change can be applied.
  const Bytes garbage = bytesOf("{\"changes\": [");
  const Outcome outcome = outcomeOf([&] { applyDisplayOverrideRequest(garbage, service); });
  EXPECT_TRUE(outcome.platformError) << ::testing::PrintToString(outcome);
  EXPECT_TRUE(treeBelow("/Library").empty());
  EXPECT_TRUE(defaults.calls().empty());
}

TEST_F(DisplayOverrideWriter, ToolFailuresFailTheRequestAfterTheChanges) {
  const std::string file = kOverrides + "/DisplayVendorID-10/DisplayProductID-ab";
  defaults.setStatus(1);
  defaults.setStandardError("  Could not write domain\n");
  Outcome outcome = apply({write(16, 171)}, true);
  ASSERT_TRUE(outcome.failedWith(Case::operationFailed)) << ::testing::PrintToString(outcome);
  // Surrounding white space is trimmed from what the tool wrote to standard error.
  EXPECT_EQ(outcome.helperError->text(), "Could not write domain");
  EXPECT_TRUE(sandbox::exists(file));

  defaults.setStatus(2);
  // These two bytes are not valid UTF-8, so the error names the tool and its exit status instead.
  defaults.setStandardError("\xff\xfe");
  outcome = apply({}, true);
  ASSERT_TRUE(outcome.failedWith(Case::operationFailed));
  EXPECT_EQ(outcome.helperError->text(), "/usr/bin/defaults exited with status 2");

  // A tool that cannot be started is a platform error, not operationFailed; the removal before it
  // has still taken effect.
  defaults.remove();
  outcome = apply({removal(16, 171)}, true);
  EXPECT_TRUE(outcome.platformError) << ::testing::PrintToString(outcome);
  EXPECT_FALSE(sandbox::exists(file));
}

TEST_F(DisplayOverrideWriter, LinksInTheOverrideTreeAreNeverFollowed) {
  sandbox::writeFile(outside + "/DisplayProductID-ab", "precious");
  sandbox::makeSymbolicLink(outside, kOverrides + "/DisplayVendorID-10");
  // With a link as the vendor folder both kinds of change fail, since going on would reach the
  // file outside.
  EXPECT_TRUE(apply({write(16, 171)}).platformError);
  EXPECT_TRUE(apply({removal(16, 171)}).platformError);
  EXPECT_EQ(treeBelow(outside), std::vector<std::string>{"DisplayProductID-ab"});
  EXPECT_EQ(sandbox::readFile(outside + "/DisplayProductID-ab"), "precious");

  // A link standing where the override file belongs is replaced or removed itself.
  sandbox::makeSymbolicLink(outside + "/DisplayProductID-ab", kOverrides + "/DisplayVendorID-20/DisplayProductID-ab");
  // Vendor 32 is 20 in hexadecimal, so this writes where the link stands. The status is then taken
  // without following links, to show that the name itself is now a file.
  ASSERT_TRUE(apply({write(32, 171)}).succeeded);
  EXPECT_FALSE(S_ISLNK(sandbox::statNoFollow(kOverrides + "/DisplayVendorID-20/DisplayProductID-ab")->st_mode));
  sandbox::makeSymbolicLink(outside + "/DisplayProductID-ab", kOverrides + "/DisplayVendorID-30/DisplayProductID-ab");
  // Vendor 48 is 30 in hexadecimal; the link goes and its target stays.
  ASSERT_TRUE(apply({removal(48, 171)}).succeeded);
  EXPECT_FALSE(sandbox::exists(kOverrides + "/DisplayVendorID-30/DisplayProductID-ab"));
  EXPECT_EQ(sandbox::readFile(outside + "/DisplayProductID-ab"), "precious");
}

}  // namespace
}  // namespace helper::testing
