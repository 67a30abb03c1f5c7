/*
 * Exercises removeColorSyncProfiles against a small profile tree that is rebuilt for each test. A
 * test turns a list of paths into request bytes, runs the removal, and reads the result both from
 * the returned Outcome and from what is left on disk. Files placed just outside the tree serve as
 * sentinels, so a removal that escapes through "..", a link or a similar folder name shows up as a
 * changed sentinel. Paths are handled in order and without rollback, whereas a malformed list
 * fails before anything is removed.
 */
#include "helper/color_sync_profile_removal.h"

#include <unistd.h>

#include <filesystem>

#include "tests/operations/operation_test_support.h"

namespace helper::testing {
namespace {

using Case = PrivilegedHelperError::Case;

const std::string kProfiles = "/Library/ColorSync/Profiles";

// The tree starts with seven items: five files plus the folders Sub and Sub/Deeper. The counts
// expected from treeBelow build on that number.
class ColorSyncProfileRemoval : public OperationTest {
 protected:
  void SetUp() override {
    OperationTest::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the files
    // below would still be written.
    if (IsSkipped()) {
      return;
    }
    for (const char* name : {"a.icc", "b.icc", "c.icc", "Sub/d.icc", "Sub/Deeper/e.icc"}) {
      sandbox::writeFile(kProfiles + "/" + name, "profile");
    }
    sandbox::writeFile(outside + "/precious.icc", "precious");
    sandbox::writeFile("/Library/ColorSync/secret.icc", "secret");
    // This path shares its leading characters with the tree, so a plain prefix comparison without
    // a separator would accept it.
    sandbox::writeFile("/Library/ColorSync/Profiles2/x.icc", "sibling");
  }

  Outcome remove(const std::vector<std::string>& paths) {
    const Bytes request = profilePathList(paths);
    return outcomeOf([&] { removeColorSyncProfiles(request, service); });
  }

  void expectOnlyTheTreeChanged() {
    EXPECT_EQ(sandbox::readFile(outside + "/precious.icc"), "precious");
    EXPECT_EQ(sandbox::readFile("/Library/ColorSync/secret.icc"), "secret");
    EXPECT_EQ(sandbox::readFile("/Library/ColorSync/Profiles2/x.icc"), "sibling");
  }
};

TEST_F(ColorSyncProfileRemoval, PathsOutsideTheTreeAreRefusedWithThePathAsSent) {
  sandbox::makeSymbolicLink(outside + "/precious.icc", kProfiles + "/linkOut.icc");
  sandbox::makeSymbolicLink(outside, kProfiles + "/folderOut");
  const std::vector<std::string> refused{
      "/Library/ColorSync/Profiles",
      "/Library/ColorSync/Profiles/",
      "/Library/ColorSync/Profiles/.",
      "/Library/ColorSync/Profiles/../secret.icc",
      "/Library/ColorSync/Profiles/Sub/../../secret.icc",
      "/Library/ColorSync/Profiles2/x.icc",
      "/Library/colorsync/profiles/a.icc",
      "/LIBRARY/ColorSync/Profiles/a.icc",
      "/Library/ColorSync/Profiles/linkOut.icc",
      "/Library/ColorSync/Profiles/folderOut/precious.icc",
      "a.icc",
      std::string("/Library/ColorSync/Profiles/a.icc\0/../../secret.icc", 51),
  };
  // The last entry is given its length, 51, because the constructor would otherwise stop at the
  // NUL: 33 bytes of path, the NUL, then 17 more. The error text must carry all of them.
  for (const auto& path : refused) {
    const Outcome outcome = remove({path});
    ASSERT_TRUE(outcome.failedWith(Case::invalidColorSyncProfilePath)) << path << ": " << ::testing::PrintToString(outcome);
    EXPECT_EQ(outcome.helperError->text(), path);
  }
  expectOnlyTheTreeChanged();
  // The seven initial items plus the two links made above. folderOut counts as one item and is not
  // descended into, or precious.icc would make ten.
  EXPECT_EQ(treeBelow(kProfiles).size(), 9u) << "nothing in the tree was removed either";
}

TEST_F(ColorSyncProfileRemoval, RemovesFilesAndWholeFoldersInTheTree) {
  sandbox::makeSymbolicLink(outside, kProfiles + "/Sub/Deeper/linkOut");
  // The second path normalizes to Sub. Deleting that folder must drop linkOut itself without
  // following it, which the sentinel check confirms.
  ASSERT_TRUE(remove({"/Library/ColorSync/Profiles/a.icc", "/Library/ColorSync/Profiles/./Sub/../Sub"}).succeeded);
  EXPECT_EQ(treeBelow(kProfiles), (std::vector<std::string>{"b.icc", "c.icc"}));
  expectOnlyTheTreeChanged();
}

TEST_F(ColorSyncProfileRemoval, EmptyListsMissingItemsAndRepeatsSucceed) {
  ASSERT_TRUE(remove({}).succeeded);
  ASSERT_TRUE(remove({kProfiles + "/missing.icc", kProfiles + "/Missing/x.icc"}).succeeded);
  EXPECT_EQ(treeBelow(kProfiles).size(), 7u);
  // By the second mention the file is gone, so a repeat is treated like a missing item.
  ASSERT_TRUE(remove({kProfiles + "/a.icc", kProfiles + "/a.icc"}).succeeded);
  EXPECT_FALSE(sandbox::exists(kProfiles + "/a.icc"));
}

TEST_F(ColorSyncProfileRemoval, AFailingPathEndsTheRequestWithEarlierPathsRemoved) {
  const Outcome outcome = remove({kProfiles + "/a.icc", "/Library/ColorSync/secret.icc", kProfiles + "/c.icc"});
  ASSERT_TRUE(outcome.failedWith(Case::invalidColorSyncProfilePath));
  EXPECT_EQ(outcome.helperError->text(), "/Library/ColorSync/secret.icc");
  EXPECT_FALSE(sandbox::exists(kProfiles + "/a.icc"));
  // c.icc comes after the refused path and is therefore not reached.
  EXPECT_TRUE(sandbox::exists(kProfiles + "/c.icc"));
  expectOnlyTheTreeChanged();
}

TEST_F(ColorSyncProfileRemoval, ALinkInsideTheTreeToAnItemInsideRemovesThatItem) {
  // A relative target is resolved from the folder holding the link, here the top of the tree, and
  // not from the working directory.
  sandbox::makeSymbolicLink("Sub/d.icc", kProfiles + "/relativeLink.icc");
  sandbox::makeSymbolicLink(kProfiles + "/b.icc", kProfiles + "/Sub/absoluteLink.icc");
  ASSERT_TRUE(remove({kProfiles + "/relativeLink.icc", kProfiles + "/Sub/absoluteLink.icc"}).succeeded);
  EXPECT_FALSE(sandbox::exists(kProfiles + "/Sub/d.icc"));
  EXPECT_FALSE(sandbox::exists(kProfiles + "/b.icc"));
  EXPECT_TRUE(sandbox::exists(kProfiles + "/relativeLink.icc")) << "the link itself is not the item removed";
}

TEST_F(ColorSyncProfileRemoval, RelativePathsAreTakenAgainstTheWorkingDirectory) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(kProfiles + "/Sub");
  const Outcome inside = remove({"d.icc", "Deeper/../../a.icc"});
  // The working directory belongs to the whole process, and a failing ASSERT leaves the test at
  // once, so it is restored before the first assertion.
  std::filesystem::current_path(previous);
  ASSERT_TRUE(inside.succeeded) << ::testing::PrintToString(inside);
  EXPECT_FALSE(sandbox::exists(kProfiles + "/Sub/d.icc"));
  EXPECT_FALSE(sandbox::exists(kProfiles + "/a.icc"));
}

TEST_F(ColorSyncProfileRemoval, AListThatIsNotAnArrayOfStringsRemovesNothing) {
  const std::vector<std::string> invalid{
      "",      "null",  "{}",      "\"/Library/ColorSync/Profiles/a.icc\"", "[1]", "[null]",
      "[[]]",  "[{}]",  "[\"/Library/ColorSync/Profiles/a.icc\", 2]",        "[\"/Library/ColorSync/Profiles/a.icc\"",
      "[] []", "[\"\xff\"]",
      // Bytes after the document, a NUL byte among them.
      std::string("[\"/Library/ColorSync/Profiles/a.icc\"]") + '\0',
      std::string("[\"/Library/ColorSync/Profiles/a.icc\"] ") + '\0' + "[\"/Library/ColorSync/Profiles/b.icc\"]",
      "[\"/Library/ColorSync/Profiles/a.icc\"] x",
  };
  for (const auto& text : invalid) {
    const Outcome outcome = outcomeOf([&] { removeColorSyncProfiles(bytesOf(text), service); });
    EXPECT_TRUE(outcome.platformError) << text << ": " << ::testing::PrintToString(outcome);
  }
  // Several lists begin with a valid path to a.icc, such as the one followed by 2. All seven items
  // remaining shows that the entire list is checked before the first removal.
  EXPECT_EQ(treeBelow(kProfiles).size(), 7u);
}

}  // namespace
}  // namespace helper::testing
