/*
 * Exercises FileAccess and the OpenDirectory objects it returns on real temporary folders: looking
 * up, creating, listing, atomic writing and removing. The fixture pairs a tree with a folder
 * outside it, joined by links, and most operations are tried on those links to show that nothing
 * outside changes. A link on the way to a name is an error, while a link that is itself the item
 * is counted, replaced or removed as a link. The last removal tests go further, with trees deeper
 * than the descriptor limit and folders swapped while they are being removed.
 */
#include "helper/file_access.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "helper/protocol_types.h"
#include "helper/tree_removal.h"
#include "tests/operations/name_swapper.h"
#include "tests/support/bytes_of.h"
#include "tests/support/temporary_folder.h"

namespace helper {
namespace {

namespace fs = std::filesystem;
using test_support::bytesOf;
using test_support::TemporaryFolder;

// Reads raw bytes, so zero bytes and line ends survive. A file that cannot be opened gives an
// empty string.
std::string contents(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Lists one level, hidden names included. The iterator gives no fixed order, hence the sorting.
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

  // The listing shows that nothing was added or removed, the content that nothing was written
  // through a link.
  void expectOutsideIntact() {
    EXPECT_EQ(namesIn(outside / "folder"), std::vector<std::string>{"precious"});
    EXPECT_EQ(contents(outside / "folder/precious"), "keep");
  }

  TemporaryFolder tree;
  TemporaryFolder outside;
  FileAccess files;
  // The test's own user and group, so that setting the owner works without being root.
  const FileAttributes ownAttributes{geteuid(), getegid(), 0644};
};

TEST_F(FileAccessTest, ExistenceCountsLinksWithoutFollowingThem) {
  EXPECT_TRUE(files.fileExists(tree / "folder"));
  EXPECT_TRUE(files.fileExists(tree / "linkToFile"));
  // The link leads nowhere, so a check that followed it would report that nothing is there.
  fs::create_symlink("nowhere", tree / "dangling");
  EXPECT_TRUE(files.fileExists(tree / "dangling"));
  EXPECT_FALSE(files.fileExists(tree / "missing"));
  // A missing parent simply means that the item does not exist; it is not an error.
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
  // The message is checked too, since the refusal must be about the link and not some other
  // failure.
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
  // Creating a subdirectory that exists opens it, so callers need not check first.
  EXPECT_EQ(root.createSubdirectory("folder").path(), tree / "folder");
  EXPECT_EQ(root.openExistingSubdirectory("folder")->path(), tree / "folder");
  EXPECT_FALSE(root.openExistingSubdirectory("missing"));
  write(tree / "file", "x");
  // A plain file gives no directory here, but creating one under its name throws, because the name
  // is taken.
  EXPECT_FALSE(root.openExistingSubdirectory("file"));
  EXPECT_THROW(root.createSubdirectory("file"), PlatformError);
  // Links throw in both calls whatever they lead to, so a caller can tell a link from a missing
  // folder.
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
  // The length is given because of the zero byte; without it the string would end after "bin". The
  // last byte is not valid UTF-8, so any treatment as text would show.
  const std::string bytes("bin\0ary\xff", 8);

  directory.writeFileAtomically("target", bytesOf(bytes), ownAttributes);

  EXPECT_EQ(contents(tree / "out/target"), bytes);
  struct stat status {};
  ASSERT_EQ(lstat((tree / "out/target").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  EXPECT_EQ(status.st_uid, geteuid());
  // A temporary file left beside the target would appear as a second name.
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
  // A file cannot take the place of a folder, so the write fails, and the listing below would show
  // anything it left behind.
  EXPECT_THROW(directory.writeFileAtomically("folder", bytesOf("new"), ownAttributes), PlatformError);
  EXPECT_EQ(contents(tree / "folder/inside"), "x");
  EXPECT_EQ(namesIn(tree.path()), (std::vector<std::string>{"folder", "linkToFile", "linkToFolder"}));
}

TEST_F(FileAccessTest, RemovesWholeTreesButOnlyTheLinksInThem) {
  fs::create_directories(tree / "folder/deep/er");
  write(tree / "folder/deep/er/file", "x");
  write(tree / "folder/.hidden", "x");
  // Links deep inside the tree are met while descending; the two removed further down are
  // themselves the item to remove.
  fs::create_directory_symlink(outside / "folder", tree / "folder/deep/linkToFolder");
  fs::create_symlink(outside / "folder/precious", tree / "folder/deep/er/linkToFile");

  files.removeItem(tree / "folder");
  files.removeItem(tree / "linkToFolder");
  files.removeItem(tree / "linkToFile");

  EXPECT_TRUE(namesIn(tree.path()).empty());
  expectOutsideIntact();
}

TEST_F(FileAccessTest, RemovalFailsWhenNothingIsThereOrALinkIsOnTheWay) {
  // Unlike fileExists, removal treats a missing item as an error.
  EXPECT_THROW(files.removeItem(tree / "missing"), PlatformError);
  EXPECT_THROW(files.removeItem(tree / "linkToFolder/precious"), PlatformError);
  expectOutsideIntact();
}

// Makes `levels` nested folders named "d" in the folder at path, by
// descriptors (the path of the deepest would be longer than PATH_MAX). Every
// tenth holds a file, every hundredth also a folder "s" with a file and a
// folder in it, and the deepest a link to linkTarget.
void makeDeepTree(const std::string& path, int levels, const std::string& linkTarget) {
  int directory = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A failed ASSERT returns from this function alone, which is why it returns void; the calling
  // test runs on.
  ASSERT_GE(directory, 0);
  for (int level = 0; level < levels; ++level) {
    ASSERT_EQ(::mkdirat(directory, "d", 0755), 0) << level;
    // Level 0 counts as a tenth and a hundredth, so 3000 levels hold 300 such files and 30 folders
    // "s".
    if (level % 10 == 0) {
      ::close(::openat(directory, "file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    if (level % 100 == 0) {
      ASSERT_EQ(::mkdirat(directory, "s", 0755), 0);
      ASSERT_EQ(::mkdirat(directory, "s/t", 0755), 0);
      ::close(::openat(directory, "s/file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    // The child is opened before its parent is closed, because it is looked up relative to the
    // parent. No more than two levels are open at once, however deep the tree.
    const int child = ::openat(directory, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(directory);
    ASSERT_GE(child, 0) << level;
    directory = child;
  }
  // After the loop this is the innermost folder, so following the link would be the removal's last
  // step down.
  ASSERT_EQ(::symlinkat(linkTarget.c_str(), directory, "link"), 0);
  ::close(directory);
}

// Lowers the soft limit on open descriptors while it lives.
class OpenDescriptorLimit {
 public:
  explicit OpenDescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &previous_);
    // Only the soft limit changes. The hard limit stays, so the destructor can raise the soft one
    // again without privileges.
    rlimit lowered = previous_;
    lowered.rlim_cur = soft;
    ::setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~OpenDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &previous_); }
  // A copy would restore the limit a second time, perhaps while another object still needs it
  // lowered.
  OpenDescriptorLimit(const OpenDescriptorLimit&) = delete;
  OpenDescriptorLimit& operator=(const OpenDescriptorLimit&) = delete;

 private:
  rlimit previous_{};
};

// 1024 is the usual limit of a service; a tree may be far deeper than that.
TEST_F(FileAccessTest, RemovesATreeDeeperThanTheOpenDescriptorLimit) {
  fs::create_directory(tree / "deep");
  // At 3000 levels against 64 descriptors, a removal that kept one open for each level would fail
  // early.
  makeDeepTree(tree / "deep", 3000, outside / "folder");
  {
    // The block ends the lowered limit before the checks that follow, which open files themselves.
    const OpenDescriptorLimit limit(64);
    try {
      files.removeItem(tree / "deep");
    } catch (const PlatformError& error) {
      ADD_FAILURE() << error.what();
    }
  }
  EXPECT_FALSE(fs::exists(tree / "deep"));
  expectOutsideIntact();
}

// The removal holds descriptors of the innermost folders only and reaches the
// outer ones again through "..". Here a thread keeps swapping the deep folder
// "d" with one outside, next to folders of the same names as its siblings:
// when "d" stands outside, its ".." is the outside folder, which must never be
// taken for the one the removal left.
TEST_F(FileAccessTest, AFolderMovedAwayDuringItsRemovalNeverLeadsItOutside) {
  const std::vector<std::string> siblings = {"a0", "a1", "a2", "z0", "z1", "z2"};
  fs::create_directories(outside / "mirror/d");
  for (const std::string& sibling : siblings) {
    fs::create_directories(outside / ("mirror/" + sibling));
    write(outside / ("mirror/" + sibling + "/precious"), "keep");
  }
  int refusals = 0;
  int swaps = 0;
  for (int round = 0; round < 60; ++round) {
    // A refused removal leaves part of the tree, and a swap may have left the deep folder in the
    // mirror, so both places are cleared before each round.
    fs::remove_all(tree / "victim");
    fs::remove_all(outside / "mirror/d");
    fs::create_directories(outside / "mirror/d");
    fs::create_directory(tree / "victim");
    for (const std::string& sibling : siblings) {
      // "d" is made between the "a" and "z" folders, so that siblings come before and after it
      // both by name and by creation.
      if (sibling == "z0") {
        // Twice kOpenTreeLevels makes the chain deep enough that the outer folders have to be
        // reached again through "..".
        makeDeepTree(tree / "victim", 2 * kOpenTreeLevels, outside / "folder");
      }
      fs::create_directory(tree / ("victim/" + sibling));
    }
    const testing::NameSwapper swapper(tree / "victim/d", outside / "mirror/d");
    try {
      // Either result is acceptable in a single round; what counts is that the files outside
      // survive all of them.
      files.removeItem(tree / "victim");
    } catch (const PlatformError&) {
      ++refusals;
    }
    swaps += swapper.swaps();
  }
  for (const std::string& sibling : siblings) {
    EXPECT_EQ(contents(outside / ("mirror/" + sibling + "/precious")), "keep") << sibling;
  }
  expectOutsideIntact();
  // Without a swap and at least one refusal the test would pass without having met the case it is
  // for.
  EXPECT_GT(swaps, 0);
  EXPECT_GT(refusals, 0) << "no removal met a moved folder";
}

TEST_F(FileAccessTest, ListingIncludesHiddenEntriesAndTellsDirectories) {
  write(tree / ".hidden", "x");
  const OpenDirectory directory = files.openDirectory(tree.path());
  auto names = directory.entryNames();
  // The order of directory entries is not fixed. The names "." and ".." must not be among them.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "folder", "linkToFile", "linkToFolder"}));
  EXPECT_TRUE(directory.isDirectory("folder"));
  EXPECT_FALSE(directory.isDirectory("linkToFolder")) << "a link to a folder is no folder";
  EXPECT_FALSE(directory.isDirectory(".hidden"));
  // A missing name throws instead of giving false, so it cannot be mistaken for a file.
  EXPECT_THROW(directory.isDirectory("missing"), PlatformError);
  EXPECT_THROW(files.openDirectory(tree / ".hidden"), PlatformError);
  EXPECT_THROW(files.openDirectory(tree / "linkToFolder"), PlatformError);
}

}  // namespace
}  // namespace helper
