/*
 * Checks isUUIDNamedDisplayProfile against a table of paths and expected answers. A path qualifies
 * when, with "." and ".." worked out, it lies directly in the Displays folder and its name ends in
 * a hyphen, a UUID and .icc or .icm. Letter case is free in the UUID and the extension, but not in
 * the folder.
 */
#include <gtest/gtest.h>

#include "helper/display_configuration_reset.h"

namespace helper {
namespace {

constexpr const char* kUuid = "1B2C3D4E-5F60-4A7B-8C9D-0E1F2A3B4C5D";

struct NameCase {
  std::string path;
  bool isProfile;
};

std::string inDisplays(const std::string& name) { return "/Library/ColorSync/Profiles/Displays/" + name; }

TEST(UUIDNamedDisplayProfile, NameRules) {
  const std::string id = kUuid;
  // The text before the hyphen may be empty, as in the second case. The case with misplaced
  // hyphens has 12+1+4+1+4+1+13 = 36 characters after "x-", just as many as a real UUID, so a
  // check of the length alone would let it through.
  const std::vector<NameCase> cases{
      {inDisplays("Color LCD-" + id + ".icc"), true},
      {inDisplays("-" + id + ".icc"), true},
      {inDisplays("x-" + id + ".ICM"), true},
      {inDisplays("x-" + id + ".IcC"), true},
      {inDisplays("x-1b2c3d4e-5f60-4a7b-8c9d-0e1f2a3b4c5d.icm"), true},
      {inDisplays(".hidden-" + id + ".icc"), true},
      {"/Library/ColorSync/Profiles/Displays/../Displays/./x-" + id + ".icc", true},
      {inDisplays("x" + id + ".icc"), false},                                  // no "-" before the UUID
      {inDisplays(id + ".icc"), false},                                        // the UUID alone
      {inDisplays("x-1B2C3D4E-5F60-4A7B-8C9D-0E1F2A3B4C5.icc"), false},        // a digit too few
      {inDisplays("x-1B2C3D4E-5F60-4A7B-8C9D-0E1F2A3B4C5G.icc"), false},       // not hexadecimal
      {inDisplays("x-1B2C3D4E5F60-4A7B-8C9D-0E1F2A3B4C5D0.icc"), false},       // hyphens misplaced
      {inDisplays("x-" + id + ".icc.bak"), false},                             // further extension
      {inDisplays("x-" + id + ".old.icc"), false},                             // extension in between
      {inDisplays("x-" + id + ".icx"), false},
      {inDisplays("x-" + id), false},                                          // no extension
      {inDisplays("x-" + id + "."), false},
      {"/Library/ColorSync/Profiles/x-" + std::string(kUuid) + ".icc", false},  // other directory
      {inDisplays("Sub/x-" + id + ".icc"), false},                             // one level too deep
      {"/Library/ColorSync/Profiles/displays/x-" + std::string(kUuid) + ".icc", false},
  };
  for (const auto& [path, isProfile] : cases) {
    EXPECT_EQ(isUUIDNamedDisplayProfile(path), isProfile) << path;
  }
}

}  // namespace
}  // namespace helper
