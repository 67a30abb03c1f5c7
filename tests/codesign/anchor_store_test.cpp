// The trust store: whoever can change the anchors folder or an anchor in it
// decides which code is trusted, so anything but root's own, unlinked files
// makes the store trust nothing, and the refusal says which file broke which
// rule. The ownership cases need root to hand files to another user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "platform/codesign/anchor_store.h"
#include "platform/codesign/requirement_evaluation.h"
#include "helper/file_descriptor.h"
#include "tests/codesign/codesign_test_support.h"

namespace platform::codesign {
namespace {

namespace fs = std::filesystem;

constexpr const char* kClientRequirement =
    R"(anchor apple generic and identifier "one.two" and certificate leaf[subject.OU] = "TEAM1")";
constexpr uid_t kOtherUser = 65534;

// A folder "anchors" holding the test PKI's root as root's 0755 folder and
// 0644 file, and a program signed as the client by a leaf under that root.
class AnchorStoreRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of another owner";
    fs::create_directory(anchors_);
    fs::permissions(anchors_, fs::perms(0755));
    installAnchor("anchor.pem", "anchor.pem");
    fs::copy_file(CODESIGN_SAMPLE_PROGRAM, program_);
    codesign_test::signFile(program_, "one.two", "TEAM1");
  }

  void installAnchor(const std::string& pkiName, const std::string& name) {
    fs::copy_file(codesign_test::testPki() / pkiName, anchors_ / name);
    fs::permissions(anchors_ / name, fs::perms(0644));
  }

  Verdict evaluateWithAnchorsAt(const fs::path& path) {
    const helper::FileDescriptor fd(::open(program_.c_str(), O_RDONLY | O_CLOEXEC));
    return evaluateRequirement(fd.get(), kClientRequirement, AnchorStore::fromPath(path));
  }

  codesign_test::TemporaryFolder folder_;
  const fs::path anchors_ = folder_ / "anchors";
  const fs::path program_ = folder_ / "program";
};

void changeOwner(const fs::path& path) {
  if (::lchown(path.c_str(), kOtherUser, kOtherUser) != 0) throw std::runtime_error("lchown " + path.string());
}

// Moves `path` aside and puts a symbolic link to it in its place.
void replaceWithLink(const fs::path& path, const fs::path& target) {
  fs::rename(path, target);
  fs::create_symlink(target, path);
}

struct Fault {
  const char* name;
  std::function<void(const fs::path& folder, const fs::path& anchors)> make;
  const char* faultyPath;  // relative to the anchors folder; "" for the folder itself
  const char* rule;
};

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const Fault& testCase, std::ostream* out) { *out << testCase.name; }

const Fault kFaults[] = {
    {"FolderOfAnotherOwner", [](const auto&, const auto& anchors) { changeOwner(anchors); }, "", "is not owned by root"},
    {"FolderWritableByItsGroup", [](const auto&, const auto& anchors) { fs::permissions(anchors, fs::perms(0775)); },
     "", "is writable by group or others"},
    {"FolderWritableByOthers", [](const auto&, const auto& anchors) { fs::permissions(anchors, fs::perms(01757)); },
     "", "is writable by group or others"},
    {"FolderIsASymbolicLink",
     [](const auto& folder, const auto& anchors) { replaceWithLink(anchors, folder / "real-anchors"); }, "",
     "is a symbolic link"},
    {"AnchorOfAnotherOwner", [](const auto&, const auto& anchors) { changeOwner(anchors / "anchor.pem"); },
     "anchor.pem", "is not owned by root"},
    {"AnchorWritableByItsGroup",
     [](const auto&, const auto& anchors) { fs::permissions(anchors / "anchor.pem", fs::perms(0664)); }, "anchor.pem",
     "is writable by group or others"},
    {"AnchorWritableByOthers",
     [](const auto&, const auto& anchors) { fs::permissions(anchors / "anchor.pem", fs::perms(0646)); }, "anchor.pem",
     "is writable by group or others"},
    {"AnchorIsASymbolicLink",
     [](const auto& folder, const auto& anchors) { replaceWithLink(anchors / "anchor.pem", folder / "real.pem"); },
     "anchor.pem", "is a symbolic link"},
    {"AnchorIsAFolder", [](const auto&, const auto& anchors) { fs::create_directory(anchors / "more.pem"); },
     "more.pem", "is not a regular file"},
    // One bad anchor is enough to set the good one aside too.
    {"SecondAnchorWritableByOthers",
     [](const auto&, const auto& anchors) {
       fs::copy_file(codesign_test::testPki() / "untrusted-anchor.pem", anchors / "second.pem");
       fs::permissions(anchors / "second.pem", fs::perms(0666));
     },
     "second.pem", "is writable by group or others"},
};

class AnchorFaultTest : public AnchorStoreRulesTest, public ::testing::WithParamInterface<Fault> {};

TEST_P(AnchorFaultTest, TrustsNothingAndSaysWhichFileBreaksWhichRule) {
  const Fault& fault = GetParam();
  ASSERT_TRUE(evaluateWithAnchorsAt(anchors_).satisfied) << "the pristine folder must be trusted";
  fault.make(folder_.path(), anchors_);

  const Verdict verdict = evaluateWithAnchorsAt(anchors_);
  EXPECT_FALSE(verdict.satisfied);
  const std::string faultyPath = std::string(fault.faultyPath).empty() ? anchors_.string()
                                                                       : (anchors_ / fault.faultyPath).string();
  EXPECT_EQ(verdict.reason, "the anchors in \"" + anchors_.string() + "\" are not trusted: \"" + faultyPath + "\" " +
                                fault.rule + " (anchors must be owned by root, writable only by root and not " +
                                "symbolic links)");
}

INSTANTIATE_TEST_SUITE_P(Table, AnchorFaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& parameter) { return std::string(parameter.param.name); });

TEST_F(AnchorStoreRulesTest, AFileNamedAsTheAnchorsFollowsTheSameRules) {
  const fs::path anchor = anchors_ / "anchor.pem";
  EXPECT_TRUE(evaluateWithAnchorsAt(anchor).satisfied);
  fs::permissions(anchor, fs::perms(0664));
  EXPECT_EQ(evaluateWithAnchorsAt(anchor).reason,
            "the anchors in \"" + anchor.string() + "\" are not trusted: \"" + anchor.string() +
                "\" is writable by group or others (anchors must be owned by root, writable only by root and not "
                "symbolic links)");
}

// Only files named *.pem are anchors; what else lies in the folder is not
// read, whoever owns it.
TEST_F(AnchorStoreRulesTest, OtherFilesInTheFolderAreNotAnchors) {
  const fs::path notes = anchors_ / "README";
  codesign_test::writeFileBytes(notes, protocol::Bytes{'x'});
  fs::permissions(notes, fs::perms(0666));
  changeOwner(notes);
  fs::create_symlink("/nonexistent", anchors_ / "anchor.pem.old");
  EXPECT_TRUE(evaluateWithAnchorsAt(anchors_).satisfied) << evaluateWithAnchorsAt(anchors_).reason;
}

}  // namespace
}  // namespace platform::codesign
