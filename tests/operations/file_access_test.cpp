#include "helper/file_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "helper/platform_error.h"
#include "tests/support/bytes_of.h"
#include "tests/support/temporary_folder.h"

namespace helper {
namespace {

namespace fs = std::filesystem;
using test_support::bytesOf;
using test_support::TemporaryFolder;

std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

std::vector<std::string> namesIn(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A tree with a folder and a file outside it, and links to both from inside.
class FileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(outside / "folder");
    write(outside / "folder/precious", "keep");
    fs::create_directories(tree / "folder");
    fs::create_directory_symlink(outside / "folder", tree / "linkToFolder");
    fs::create_symlink(outside / "folder/precious", tree / "linkToFile");
  }

  void expectOutsideIntact() {
    EXPECT_EQ(namesIn(outside / "folder"), std::vector<std::string>{"precious"});
    EXPECT_EQ(contents(outside / "folder/precious"), "keep");
  }

  TemporaryFolder tree;
  TemporaryFolder outside;
  FileAccess files;
  const FileAttributes ownAttributes{geteuid(), getegid(), 0644};
};

TEST_F(FileAccessTest, ExistenceCountsLinksWithoutFollowingThem) {
  EXPECT_TRUE(files.fileExists(tree / "folder"));
  EXPECT_TRUE(files.fileExists(tree / "linkToFile"));
  fs::create_symlink("nowhere", tree / "dangling");
  EXPECT_TRUE(files.fileExists(tree / "dangling"));
  EXPECT_FALSE(files.fileExists(tree / "missing"));
  EXPECT_FALSE(files.fileExists(tree / "missing/deeper"));
  write(tree / "file", "x");
  EXPECT_FALSE(files.fileExists(tree / "file/below")) << "a file among the folders";
  EXPECT_THROW(files.fileExists(tree / "linkToFolder/precious"), PlatformError) << "a link among the folders";
  EXPECT_THROW(files.fileExists("relative/path"), PlatformError);
}

TEST_F(FileAccessTest, CreatesMissingParentsAndAcceptsExistingDirectories) {
  files.createDirectory(tree / "a/b/c");
  EXPECT_TRUE(fs::is_directory(tree / "a/b/c"));
  files.createDirectory(tree / "a/b/c");

  write(tree / "file", "x");
  EXPECT_THROW(files.createDirectory(tree / "file/sub"), PlatformError);
}

TEST_F(FileAccessTest, NeverCreatesThroughALink) {
  try {
    files.createDirectory(tree / "linkToFolder/new");
    FAIL() << "created a directory through a link";
  } catch (const PlatformError& error) {
    EXPECT_NE(std::string(error.what()).find("Too many levels of symbolic links"), std::string::npos) << error.what();
  }
  expectOutsideIntact();
}

TEST_F(FileAccessTest, SubdirectoriesOfAnOpenDirectoryAreCreatedOrOpenedButNeverThroughALink) {
  const OpenDirectory root = files.openDirectory(tree.path());
  const OpenDirectory created = root.createSubdirectory("new");
  EXPECT_TRUE(fs::is_directory(tree / "new"));
  EXPECT_EQ(created.path(), tree / "new");
  EXPECT_EQ(root.createSubdirectory("folder").path(), tree / "folder");
  EXPECT_EQ(root.openExistingSubdirectory("folder")->path(), tree / "folder");
  EXPECT_FALSE(root.openExistingSubdirectory("missing"));
  write(tree / "file", "x");
  EXPECT_FALSE(root.openExistingSubdirectory("file"));
  EXPECT_THROW(root.createSubdirectory("file"), PlatformError);
  for (const char* link : {"linkToFolder", "linkToFile"}) {
    EXPECT_THROW(root.createSubdirectory(link), PlatformError) << link;
    EXPECT_THROW(root.openExistingSubdirectory(link), PlatformError) << link;
  }
  EXPECT_FALSE(files.openExistingDirectory(tree / "missing/deeper"));
  EXPECT_THROW(files.openExistingDirectory(tree / "linkToFolder"), PlatformError);
  expectOutsideIntact();
}

TEST_F(FileAccessTest, AtomicWriteGivesExactBytesAndAttributesAndLeavesNoTemporaryFile) {
  const OpenDirectory directory = files.createDirectory(tree / "out");
  write(tree / "out/target", "old");
  ::chmod((tree / "out/target").c_str(), 0600);
  const std::string bytes("bin\0ary\xff", 8);

  directory.writeFileAtomically("target", bytesOf(bytes), ownAttributes);

  EXPECT_EQ(contents(tree / "out/target"), bytes);
  struct stat status {};
  ASSERT_EQ(lstat((tree / "out/target").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  EXPECT_EQ(status.st_uid, geteuid());
  EXPECT_EQ(namesIn(tree / "out"), std::vector<std::string>{"target"});
}

TEST_F(FileAccessTest, AtomicWriteReplacesALinkInsteadOfWritingItsTarget) {
  const OpenDirectory directory = files.openDirectory(tree.path());
  directory.writeFileAtomically("linkToFile", bytesOf("new"), ownAttributes);
  EXPECT_FALSE(fs::is_symlink(tree / "linkToFile"));
  EXPECT_EQ(contents(tree / "linkToFile"), "new");
  expectOutsideIntact();
}

TEST_F(FileAccessTest, FailedAtomicWriteLeavesTheTargetAndNoTemporaryFile) {
  const OpenDirectory directory = files.openDirectory(tree.path());
  write(tree / "folder/inside", "x");
  EXPECT_THROW(directory.writeFileAtomically("folder", bytesOf("new"), ownAttributes), PlatformError);
  EXPECT_EQ(contents(tree / "folder/inside"), "x");
  EXPECT_EQ(namesIn(tree.path()), (std::vector<std::string>{"folder", "linkToFile", "linkToFolder"}));
}

TEST_F(FileAccessTest, RemovesWholeTreesButOnlyTheLinksInThem) {
  fs::create_directories(tree / "folder/deep/er");
  write(tree / "folder/deep/er/file", "x");
  write(tree / "folder/.hidden", "x");
  fs::create_directory_symlink(outside / "folder", tree / "folder/deep/linkToFolder");
  fs::create_symlink(outside / "folder/precious", tree / "folder/deep/er/linkToFile");

  files.removeItem(tree / "folder");
  files.removeItem(tree / "linkToFolder");
  files.removeItem(tree / "linkToFile");

  EXPECT_TRUE(namesIn(tree.path()).empty());
  expectOutsideIntact();
}

TEST_F(FileAccessTest, RemovalFailsWhenNothingIsThereOrALinkIsOnTheWay) {
  EXPECT_THROW(files.removeItem(tree / "missing"), PlatformError);
  EXPECT_THROW(files.removeItem(tree / "linkToFolder/precious"), PlatformError);
  expectOutsideIntact();
}

TEST_F(FileAccessTest, ListingIncludesHiddenEntriesAndTellsDirectories) {
  write(tree / ".hidden", "x");
  const OpenDirectory directory = files.openDirectory(tree.path());
  auto names = directory.entryNames();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "folder", "linkToFile", "linkToFolder"}));
  EXPECT_TRUE(directory.isDirectory("folder"));
  EXPECT_FALSE(directory.isDirectory("linkToFolder")) << "a link to a folder is no folder";
  EXPECT_FALSE(directory.isDirectory(".hidden"));
  EXPECT_THROW(directory.isDirectory("missing"), PlatformError);
  EXPECT_THROW(files.openDirectory(tree / ".hidden"), PlatformError);
  EXPECT_THROW(files.openDirectory(tree / "linkToFolder"), PlatformError);
}

}  // namespace
}  // namespace helper
