// While an operation runs, another thread keeps swapping a folder of the tree
// for a symbolic link to a folder outside it. Whatever the interleaving, the
// operation may fail, but nothing outside the tree is ever written or removed.
// Each race must have let operations through and refused others, so that
// both interleavings were met.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "helper/color_sync_profile_removal.h"
#include "helper/display_override_writer.h"
#include "tests/operations/name_swapper.h"
#include "tests/operations/operation_test_support.h"

namespace helper::testing {
namespace {

namespace fs = std::filesystem;

constexpr int kOperationRounds = 200;
// Rounds beyond kOperationRounds while one of the outcomes has not been seen.
constexpr int kExtraRoundsForBothOutcomes = 50 * kOperationRounds;

// Runs `operation` (true: it succeeded) while `swapper` swaps: kOperationRounds
// rounds, and more until it has both succeeded and been refused. A race in
// which no swap happened, or that never let an operation through or never
// put a link in its way, proves nothing, and fails.
void race(const NameSwapper& swapper, const std::function<bool()>& operation) {
  int succeeded = 0;
  int refused = 0;
  for (int round = 0; round < kOperationRounds + kExtraRoundsForBothOutcomes; ++round) {
    ++(operation() ? succeeded : refused);
    if (round + 1 >= kOperationRounds && succeeded > 0 && refused > 0) break;
  }
  EXPECT_GT(swapper.swaps(), 0);
  EXPECT_GT(succeeded, 0) << "no operation got through the swaps (" << refused << " refused)";
  EXPECT_GT(refused, 0) << "no operation met a link (" << succeeded << " succeeded)";
}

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
  {
    const NameSwapper swapper(vendor, vendor + ".swap");
    race(swapper,
         [&] { return outcomeOf([&] { applyDisplayOverrideChange(service, 16, 171, propertyList); }).succeeded; });
    race(swapper,
         [&] { return outcomeOf([&] { applyDisplayOverrideChange(service, 16, 171, std::nullopt); }).succeeded; });
  }
  expectOutsideIntact();
}

TEST_F(LinkRace, ProfileRemovalStaysInTheTree) {
  const std::string profiles = "/Library/ColorSync/Profiles";
  sandbox::makeDirectories(profiles + "/Sub");
  const int realFolder = ::open((profiles + "/Sub").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(realFolder, 0);
  sandbox::makeSymbolicLink(outside, profiles + "/Sub.swap");
  const Bytes request = profilePathList({profiles + "/Sub/d.icc"});
  {
    const NameSwapper swapper(profiles + "/Sub", profiles + "/Sub.swap");
    race(swapper, [&] {
      ::close(::openat(realFolder, "d.icc", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      return outcomeOf([&] { removeColorSyncProfiles(request, service); }).succeeded;
    });
  }
  ::close(realFolder);
  expectOutsideIntact();
}

TEST_F(LinkRace, RemovingAFolderStaysInTheTree) {
  const std::string folder = "/Library/ColorSync/Profiles/Sub";
  const Bytes request = profilePathList({folder});
  {
    const NameSwapper swapper(folder + "/Inner", folder + "/Inner.swap");
    race(swapper, [&] {
      std::error_code ignored;
      fs::create_directories(folder + "/Inner", ignored);
      fs::create_directory_symlink(outside + "/Inner", folder + "/Inner.swap", ignored);
      // Only into the real folder: when the link stands at Inner, nothing is written.
      const int inner = ::open((folder + "/Inner").c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (inner >= 0) {
        ::close(::openat(inner, "e.icc", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        ::close(inner);
      }
      return outcomeOf([&] { removeColorSyncProfiles(request, service); }).succeeded;
    });
  }
  expectOutsideIntact();
}

}  // namespace
}  // namespace helper::testing
