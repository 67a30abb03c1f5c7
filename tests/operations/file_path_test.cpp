/*
 * Checks the path helpers in two ways: the text functions are compared with literal paths that
 * need not exist, while link resolution runs on a real folder tree built afresh for each test. The
 * fixture's SetUp lays out folders and links below a temporary root. Its resolved() puts a
 * relative name below that root and passes the result to resolvingSymlinksInPath, so expected and
 * actual paths share the same beginning.
 */
#include "helper/file_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "helper/protocol_types.h"
#include "tests/support/temporary_folder.h"

namespace helper {
namespace {

namespace fs = std::filesystem;

TEST(FilePath, StandardizingWorksOnTheTextAlone) {
  // A ".." at the root stays there: in "/a/../../.." the first ".." takes away "a" and the other
  // two change nothing. Three dots are an ordinary name and are kept.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/", "/"},
      {"//a///b//", "/a/b"},
      {"/a/./b/.", "/a/b"},
      {"/a/b/../c", "/a/c"},
      {"/a/../../..", "/"},
      {"/..", "/"},
      {"/Library/ColorSync/Profiles/", "/Library/ColorSync/Profiles"},
      {"/Library/ColorSync/Profiles/../x.icc", "/Library/ColorSync/x.icc"},
      {"/a/...", "/a/..."},
  };
  for (const auto& [path, standardized] : cases) {
    EXPECT_EQ(standardizedPath(path), standardized) << path;
  }
}

TEST(FilePath, RelativePathsAreTakenAgainstTheWorkingDirectory) {
  const std::string workingDirectory = fs::current_path();
  EXPECT_EQ(absolutePath("a/b"), workingDirectory + "/a/b");
  EXPECT_EQ(absolutePath("/a/b"), "/a/b");
  // Both sides are standardized, so the test leaves open whether absolutePath("") ends in a slash.
  EXPECT_EQ(standardizedPath(absolutePath("")), standardizedPath(workingDirectory));
}

TEST(FilePath, NameParts) {
  EXPECT_EQ(lastPathComponent("/a/b.c"), "b.c");
  EXPECT_EQ(lastPathComponent("/"), "/");
  EXPECT_EQ(deletingLastPathComponent("/a/b.c"), "/a");
  EXPECT_EQ(deletingLastPathComponent("/a"), "/");
  EXPECT_EQ(pathExtension("x.tar.gz"), "gz");
  EXPECT_EQ(pathExtension("x"), "");
  EXPECT_EQ(pathExtension("x."), "");
  EXPECT_EQ(deletingPathExtension("x.tar.gz"), "x.tar");
  EXPECT_EQ(deletingPathExtension("x"), "x");
  EXPECT_EQ(appendingPathComponent("/a", "b"), "/a/b");
  EXPECT_EQ(appendingPathComponent("/", "b"), "/b");
}

class ResolvingLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    // These folders come first because the link real/up is later created inside one of them.
    fs::create_directories(root / "real/inner");
    fs::create_directory_symlink("real", root / "relative");
    fs::create_directory_symlink(root / "real/inner", root / "absolute");
    fs::create_directory_symlink("../real/inner", root / "real/up");
    // Resolving this one passes through a second link: relative/inner/chained becomes
    // real/inner/chained, whose last component does not exist and is kept as it is.
    fs::create_symlink("relative/inner/chained", root / "chain");
    fs::create_symlink("nowhere/file", root / "dangling");
    fs::create_symlink("loop", root / "loop");
  }

  std::string resolved(const std::string& relative) { return resolvingSymlinksInPath(root / relative); }

  test_support::TemporaryFolder root;
};

TEST_F(ResolvingLinks, EveryLinkAmongExistingComponentsIsReplaced) {
  EXPECT_EQ(resolved("relative/inner"), root / "real/inner");
  EXPECT_EQ(resolved("absolute/file.icc"), root / "real/inner/file.icc");
  EXPECT_EQ(resolved("real/up"), root / "real/inner") << "'..' in a target climbs from the link's real folder";
  EXPECT_EQ(resolved("chain"), root / "real/inner/chained");
  EXPECT_EQ(resolved("dangling"), root / "nowhere/file");
  EXPECT_EQ(resolved("missing/relative"), root / "missing/relative") << "nothing below a missing component is a link";
  EXPECT_EQ(resolved("real/inner"), root / "real/inner");
}

TEST_F(ResolvingLinks, ACycleIsAnError) { EXPECT_THROW(resolved("loop/x"), PlatformError); }

}  // namespace
}  // namespace helper
