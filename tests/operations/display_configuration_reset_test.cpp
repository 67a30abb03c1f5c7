/*
 * Drives resetDisplayConfiguration over three locations filled with things to remove and things to
 * keep, then checks what is left on disk and which tools ran. Together the tests fix the order of
 * the reset: preference file, profiles, overrides, defaults, and last nvram if asked for. A failed
 * removal ends the reset at that step, with later locations untouched and no tool run, while a
 * failing or absent tool does not fail it. Locations that are missing count as already reset.
 */
#include "helper/display_configuration_reset.h"

#include <filesystem>

#include "tests/operations/operation_test_support.h"

namespace helper::testing {
namespace {

const std::string kPreferences = "/Library/Preferences/com.apple.windowserver.displays.plist";
const std::string kDisplayProfiles = "/Library/ColorSync/Profiles/Displays";
const std::string kOverrides = "/Library/Displays/Contents/Resources/Overrides";
// One identifier serves for every profile name, so only what stands around it decides whether a
// file is removed.
const std::string kUuid = "1B2C3D4E-5F60-4A7B-8C9D-0E1F2A3B4C5D";
// The domain is a path without ".plist", and another one than kPreferences, which the reset
// removes as a file.
const std::vector<std::string> kDeleteResolutionArguments{"delete", "/Library/Preferences/com.apple.windowserver",
                                                          "DisplayResolutionEnabled"};

class DisplayConfigurationReset : public OperationTest {
 protected:
  // The three locations, each with something to remove and something to keep.
  void populate() {
    sandbox::writeFile(kPreferences, "preferences");
    // This and the next name have text and a hyphen before the UUID and a profile extension at the
    // end; the next one shows that a leading dot or an upper-case extension makes no difference.
    sandbox::writeFile(kDisplayProfiles + "/Color LCD-" + kUuid + ".icc", "remove");
    sandbox::writeFile(kDisplayProfiles + "/.hidden-" + kUuid + ".ICM", "remove");
    // Kept because no hyphen comes before the UUID.
    sandbox::writeFile(kDisplayProfiles + "/" + kUuid + ".icc", "keep");
    sandbox::writeFile(kDisplayProfiles + "/x-" + kUuid + ".icc.bak", "keep");
    sandbox::writeFile(kDisplayProfiles + "/Custom.icc", "keep");
    // The name fits, but this is a folder, so a match by name alone would remove too much.
    sandbox::makeDirectories(kDisplayProfiles + "/Folder-" + kUuid + ".icc");
    sandbox::writeFile(kDisplayProfiles + "/Sub/y-" + kUuid + ".icc", "keep: one level too deep");
    sandbox::writeFile(kOverrides + "/DisplayVendorID-10/DisplayProductID-ab", "override");
    sandbox::writeFile(kOverrides + "/DisplayVendorID-10/Deeper/file", "override");
    sandbox::writeFile(kOverrides + "/.stray", "override");
  }

  Outcome reset(bool clearNVRAM) {
    return outcomeOf([&] { resetDisplayConfiguration(service, clearNVRAM); });
  }
};

TEST_F(DisplayConfigurationReset, RemovesPreferencesUUIDProfilesAndOverridesThenRunsTheTools) {
  populate();
  ASSERT_TRUE(reset(false).succeeded);

  EXPECT_FALSE(sandbox::exists(kPreferences));
  // The full list, folders included, also catches a file removed by mistake; upper case sorts
  // before lower case.
  EXPECT_EQ(treeBelow(kDisplayProfiles),
            (std::vector<std::string>{"1B2C3D4E-5F60-4A7B-8C9D-0E1F2A3B4C5D.icc", "Custom.icc",
                                      "Folder-" + kUuid + ".icc", "Sub", "Sub/y-" + kUuid + ".icc",
                                      "x-" + kUuid + ".icc.bak"}));
  EXPECT_TRUE(sandbox::exists(kOverrides)) << "the override root stays";
  EXPECT_TRUE(treeBelow(kOverrides).empty());
  EXPECT_EQ(defaults.calls(), std::vector<std::vector<std::string>>{kDeleteResolutionArguments});
  EXPECT_TRUE(nvram.calls().empty());
}

TEST_F(DisplayConfigurationReset, ClearsNVRAMOnlyWhenAskedAndAfterDefaults) {
  ASSERT_TRUE(reset(true).succeeded);
  // Calls are recorded per tool, so only the common sequence can show which ran first.
  EXPECT_EQ(sandbox::toolSequence(), (std::vector<std::string>{"defaults", "nvram"}));
  EXPECT_EQ(nvram.calls(), std::vector<std::vector<std::string>>{{"-c"}});
}

TEST_F(DisplayConfigurationReset, MissingLocationsAndFailingToolsStillSucceed) {
  defaults.setStatus(1);
  defaults.setStandardError("Domain not found\n");
  // With nvram gone it cannot even be started, a different failure from the exit status that
  // defaults gives.
  nvram.remove();
  ASSERT_TRUE(reset(true).succeeded);
  EXPECT_EQ(defaults.calls().size(), 1u);
  EXPECT_TRUE(treeBelow("/Library").empty()) << "nothing is created";

  defaults.setSignal(9);
  EXPECT_TRUE(reset(false).succeeded);
}

TEST_F(DisplayConfigurationReset, AFailedPreferenceRemovalEndsTheResetBeforeAnythingElse) {
  populate();
  // Removing a name changes its folder, so the folder has to be read-only, not the file.
  sandbox::makeReadOnly("/Library/Preferences");
  const Outcome outcome = reset(true);
  EXPECT_TRUE(outcome.platformError) << ::testing::PrintToString(outcome);
  EXPECT_TRUE(sandbox::exists(kPreferences));
  EXPECT_TRUE(sandbox::exists(kDisplayProfiles + "/Color LCD-" + kUuid + ".icc"));
  // The vendor folder, its product file, "Deeper", the file in it and ".stray" make five.
  EXPECT_EQ(treeBelow(kOverrides).size(), 5u);
  EXPECT_TRUE(sandbox::toolSequence().empty());
}

TEST_F(DisplayConfigurationReset, AFileWhereTheProfileFolderBelongsEndsTheResetBeforeTheOverrides) {
  populate();
  std::filesystem::remove_all(kDisplayProfiles);
  sandbox::writeFile(kDisplayProfiles, "not a folder");
  const Outcome outcome = reset(false);
  EXPECT_TRUE(outcome.platformError) << ::testing::PrintToString(outcome);
  EXPECT_FALSE(sandbox::exists(kPreferences));
  EXPECT_EQ(treeBelow(kOverrides).size(), 5u);
  EXPECT_TRUE(sandbox::toolSequence().empty());
}

TEST_F(DisplayConfigurationReset, AFailedOverrideRemovalStopsBeforeTheTools) {
  populate();
  // Only this folder is read-only, so the two earlier steps still complete.
  sandbox::makeReadOnly(kOverrides + "/DisplayVendorID-10");
  const Outcome outcome = reset(true);
  EXPECT_TRUE(outcome.platformError) << ::testing::PrintToString(outcome);
  EXPECT_FALSE(sandbox::exists(kPreferences));
  EXPECT_FALSE(sandbox::exists(kDisplayProfiles + "/Color LCD-" + kUuid + ".icc"));
  EXPECT_TRUE(sandbox::toolSequence().empty());
}

TEST_F(DisplayConfigurationReset, LinksAreRemovedNotFollowed) {
  sandbox::writeFile(outside + "/precious", "precious");
  sandbox::makeSymbolicLink(outside + "/precious", kPreferences);
  sandbox::makeSymbolicLink(outside + "/precious", kDisplayProfiles + "/link-" + kUuid + ".icc");
  // Here a whole vendor folder is a link; a removal that went down through it would delete
  // "precious".
  sandbox::makeSymbolicLink(outside, kOverrides + "/DisplayVendorID-10");
  ASSERT_TRUE(reset(false).succeeded);
  EXPECT_FALSE(sandbox::exists(kPreferences));
  EXPECT_TRUE(treeBelow(kDisplayProfiles).empty());
  EXPECT_TRUE(treeBelow(kOverrides).empty());
  EXPECT_EQ(treeBelow(outside), std::vector<std::string>{"precious"});

  // A second reset right after finds nothing more to do.
  EXPECT_TRUE(reset(false).succeeded);
}

}  // namespace
}  // namespace helper::testing
