#include "helper/display_configuration_reset.h"

#include <filesystem>

#include "tests/operations/operation_test_support.h"

namespace helper::testing {
namespace {

const std::string preferences = "/Library/Preferences/com.apple.windowserver.displays.plist";
const std::string displayProfiles = "/Library/ColorSync/Profiles/Displays";
const std::string overrides = "/Library/Displays/Contents/Resources/Overrides";
const std::string uuid = "1B2C3D4E-5F60-4A7B-8C9D-0E1F2A3B4C5D";
const std::vector<std::string> deleteResolutionArguments{"delete", "/Library/Preferences/com.apple.windowserver",
                                                         "DisplayResolutionEnabled"};

class DisplayConfigurationReset : public OperationTest {
 protected:
  // The three locations, each with something to remove and something to keep.
  void populate() {
    sandbox::writeFile(preferences, "preferences");
    sandbox::writeFile(displayProfiles + "/Color LCD-" + uuid + ".icc", "remove");
    sandbox::writeFile(displayProfiles + "/.hidden-" + uuid + ".ICM", "remove");
    sandbox::writeFile(displayProfiles + "/" + uuid + ".icc", "keep");
    sandbox::writeFile(displayProfiles + "/x-" + uuid + ".icc.bak", "keep");
    sandbox::writeFile(displayProfiles + "/Custom.icc", "keep");
    sandbox::makeDirectories(displayProfiles + "/Folder-" + uuid + ".icc");
    sandbox::writeFile(displayProfiles + "/Sub/y-" + uuid + ".icc", "keep: one level too deep");
    sandbox::writeFile(overrides + "/DisplayVendorID-10/DisplayProductID-ab", "override");
    sandbox::writeFile(overrides + "/DisplayVendorID-10/Deeper/file", "override");
    sandbox::writeFile(overrides + "/.stray", "override");
  }

  Outcome reset(bool clearNVRAM) {
    return outcomeOf([&] { resetDisplayConfiguration(service, clearNVRAM); });
  }
};

TEST_F(DisplayConfigurationReset, RemovesPreferencesUUIDProfilesAndOverridesThenRunsTheTools) {
  populate();
  ASSERT_TRUE(reset(false).succeeded);

  EXPECT_FALSE(sandbox::exists(preferences));
  EXPECT_EQ(treeBelow(displayProfiles),
            (std::vector<std::string>{"1B2C3D4E-5F60-4A7B-8C9D-0E1F2A3B4C5D.icc", "Custom.icc",
                                      "Folder-" + uuid + ".icc", "Sub", "Sub/y-" + uuid + ".icc",
                                      "x-" + uuid + ".icc.bak"}));
  EXPECT_TRUE(sandbox::exists(overrides)) << "the override root stays";
  EXPECT_TRUE(treeBelow(overrides).empty());
  EXPECT_EQ(defaults.calls(), std::vector<std::vector<std::string>>{deleteResolutionArguments});
  EXPECT_TRUE(nvram.calls().empty());
}

TEST_F(DisplayConfigurationReset, ClearsNVRAMOnlyWhenAskedAndAfterDefaults) {
  ASSERT_TRUE(reset(true).succeeded);
  EXPECT_EQ(sandbox::toolSequence(), (std::vector<std::string>{"defaults", "nvram"}));
  EXPECT_EQ(nvram.calls(), std::vector<std::vector<std::string>>{{"-c"}});
}

TEST_F(DisplayConfigurationReset, MissingLocationsAndFailingToolsStillSucceed) {
  defaults.setStatus(1);
  defaults.setStandardError("Domain not found\n");
  nvram.remove();
  ASSERT_TRUE(reset(true).succeeded);
  EXPECT_EQ(defaults.calls().size(), 1u);
  EXPECT_TRUE(treeBelow("/Library").empty()) << "nothing is created";

  defaults.setSignal(9);
  EXPECT_TRUE(reset(false).succeeded);
}

TEST_F(DisplayConfigurationReset, AFailedPreferenceRemovalEndsTheResetBeforeAnythingElse) {
  populate();
  sandbox::makeReadOnly("/Library/Preferences");
  const Outcome outcome = reset(true);
  EXPECT_TRUE(outcome.platformError) << ::testing::PrintToString(outcome);
  EXPECT_TRUE(sandbox::exists(preferences));
  EXPECT_TRUE(sandbox::exists(displayProfiles + "/Color LCD-" + uuid + ".icc"));
  EXPECT_EQ(treeBelow(overrides).size(), 5u);
  EXPECT_TRUE(sandbox::toolSequence().empty());
}

TEST_F(DisplayConfigurationReset, AFileWhereTheProfileFolderBelongsEndsTheResetBeforeTheOverrides) {
  populate();
  std::filesystem::remove_all(displayProfiles);
  sandbox::writeFile(displayProfiles, "not a folder");
  const Outcome outcome = reset(false);
  EXPECT_TRUE(outcome.platformError) << ::testing::PrintToString(outcome);
  EXPECT_FALSE(sandbox::exists(preferences));
  EXPECT_EQ(treeBelow(overrides).size(), 5u);
  EXPECT_TRUE(sandbox::toolSequence().empty());
}

TEST_F(DisplayConfigurationReset, AFailedOverrideRemovalStopsBeforeTheTools) {
  populate();
  sandbox::makeReadOnly(overrides + "/DisplayVendorID-10");
  const Outcome outcome = reset(true);
  EXPECT_TRUE(outcome.platformError) << ::testing::PrintToString(outcome);
  EXPECT_FALSE(sandbox::exists(preferences));
  EXPECT_FALSE(sandbox::exists(displayProfiles + "/Color LCD-" + uuid + ".icc"));
  EXPECT_TRUE(sandbox::toolSequence().empty());
}

TEST_F(DisplayConfigurationReset, LinksAreRemovedNotFollowed) {
  sandbox::writeFile(outside + "/precious", "precious");
  sandbox::makeSymbolicLink(outside + "/precious", preferences);
  sandbox::makeSymbolicLink(outside + "/precious", displayProfiles + "/link-" + uuid + ".icc");
  sandbox::makeSymbolicLink(outside, overrides + "/DisplayVendorID-10");
  ASSERT_TRUE(reset(false).succeeded);
  EXPECT_FALSE(sandbox::exists(preferences));
  EXPECT_TRUE(treeBelow(displayProfiles).empty());
  EXPECT_TRUE(treeBelow(overrides).empty());
  EXPECT_EQ(treeBelow(outside), std::vector<std::string>{"precious"});

  // A second reset right after finds nothing more to do.
  EXPECT_TRUE(reset(false).succeeded);
}

}  // namespace
}  // namespace helper::testing
