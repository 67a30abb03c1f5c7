// While an operation runs, another thread keeps swapping a folder of the tree
// for a symbolic link to a folder outside it. Whatever the interleaving, the
// operation may fail, but nothing outside the tree is ever written or removed.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "helper/color_sync_profile_removal.h"
#include "helper/display_override_writer.h"
#include "tests/operations/name_swapper.h"
#include "tests/operations/operation_test_support.h"

namespace helper::testing {
namespace {

namespace fs = std::filesystem;

constexpr int operationRounds = 200;

class LinkRace : public OperationTest {
 protected:
  void SetUp() override {
    OperationTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    for (const char* name : {"DisplayProductID-ab", "d.icc", "Inner/e.icc"}) {
      sandbox::writeFile(outside + "/" + name, "precious");
    }
    outsideBefore = treeBelow(outside);
  }

  void expectOutsideIntact() {
    EXPECT_EQ(treeBelow(outside), outsideBefore);
    for (const char* name : {"DisplayProductID-ab", "d.icc", "Inner/e.icc"}) {
      EXPECT_EQ(sandbox::readFile(outside + "/" + name), "precious") << name;
    }
  }

  std::vector<std::string> outsideBefore;
};

TEST_F(LinkRace, OverrideWritesAndRemovalsStayInTheTree) {
  const std::string vendor = "/Library/Displays/Contents/Resources/Overrides/DisplayVendorID-10";
  sandbox::makeDirectories(vendor);
  sandbox::makeSymbolicLink(outside, vendor + ".swap");
  const auto propertyList = overridePropertyList(16, 171);
  int failures = 0;
  {
    NameSwapper swapper(vendor, vendor + ".swap");
    for (int round = 0; round < operationRounds; ++round) {
      failures += !outcomeOf([&] { applyDisplayOverrideChange(service, 16, 171, propertyList); }).succeeded;
      failures += !outcomeOf([&] { applyDisplayOverrideChange(service, 16, 171, std::nullopt); }).succeeded;
    }
  }
  expectOutsideIntact();
  RecordProperty("failures", failures);
}

TEST_F(LinkRace, ProfileRemovalStaysInTheTree) {
  const std::string profiles = "/Library/ColorSync/Profiles";
  sandbox::makeDirectories(profiles + "/Sub");
  const int realFolder = ::open((profiles + "/Sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(realFolder, 0);
  sandbox::makeSymbolicLink(outside, profiles + "/Sub.swap");
  const Bytes request = profilePathList({profiles + "/Sub/d.icc"});
  {
    NameSwapper swapper(profiles + "/Sub", profiles + "/Sub.swap");
    for (int round = 0; round < operationRounds; ++round) {
      ::close(::openat(realFolder, "d.icc", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      outcomeOf([&] { removeColorSyncProfiles(request, service); });
    }
  }
  ::close(realFolder);
  expectOutsideIntact();
}

TEST_F(LinkRace, RemovingAFolderStaysInTheTree) {
  const std::string folder = "/Library/ColorSync/Profiles/Sub";
  const Bytes request = profilePathList({folder});
  {
    NameSwapper swapper(folder + "/Inner", folder + "/Inner.swap");
    for (int round = 0; round < operationRounds; ++round) {
      std::error_code ignored;
      fs::create_directories(folder + "/Inner", ignored);
      fs::create_directory_symlink(outside + "/Inner", folder + "/Inner.swap", ignored);
      // Only into the real folder: when the link stands at Inner, nothing is written.
      const int inner = ::open((folder + "/Inner").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner >= 0) {
        ::close(::openat(inner, "e.icc", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ::close(inner);
      }
      outcomeOf([&] { removeColorSyncProfiles(request, service); });
    }
  }
  expectOutsideIntact();
}

}  // namespace
}  // namespace helper::testing
