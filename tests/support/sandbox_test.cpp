// Checks the sandbox itself: other tests rely on it to keep the real system
// paths out of reach and on the fakes to record exactly what they were given.

#include <linux/magic.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "tests/support/sandbox.h"

// POSIX leaves this declaration to the program; it hands the child this process's environment.
extern char** environ;

namespace {

using Arguments = std::vector<std::string>;

// Runs a fake with its standard error sent to a file; returns the wait status.
int runWithStandardErrorTo(const std::string& path, const Arguments& arguments, const std::string& errorFile) {
  // argv[0] is the path itself. posix_spawn() wants pointers to non-const characters but leaves
  // the strings alone, hence the casts.
  std::vector<char*> argv{const_cast<char*>(path.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opened in the child as its descriptor 2. O_TRUNC keeps the bytes of an earlier run out of the
  // file.
  posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn() returns its error number instead of setting errno.
  EXPECT_EQ(error, 0);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return status;
}

int run(const std::string& path, const Arguments& arguments) {
  return runWithStandardErrorTo(path, arguments, "/run/stderr");
}

bool hasFileSystemType(const char* path, decltype(statfs::f_type) type) {
  struct statfs info {};
  return statfs(path, &info) == 0 && info.f_type == type;
}

// SetUp() comes from SandboxTest, so each test here is skipped outside the sandbox and otherwise
// starts after a reset().
class Sandbox : public sandbox::SandboxTest {};

TEST_F(Sandbox, SystemPathsAreFreshMountsAndOverlays) {
  EXPECT_TRUE(hasFileSystemType("/Library", TMPFS_MAGIC));
  EXPECT_TRUE(hasFileSystemType("/run", TMPFS_MAGIC));
  for (const char* folder : {"/usr/bin", "/usr/sbin", "/etc"}) {
    EXPECT_TRUE(hasFileSystemType(folder, OVERLAYFS_SUPER_MAGIC)) << folder;
  }
  EXPECT_TRUE(sandbox::exists("/usr/bin/sh")) << "the real tools stay visible";
}

TEST_F(Sandbox, FakesRecordEveryArgumentListUnambiguously) {
  const auto defaults = sandbox::FakeTool::defaults();
  const auto nvram = sandbox::FakeTool::nvram();
  // Records split at spaces or newlines would break the first and third arguments apart, and the
  // empty one could vanish.
  const Arguments tricky{"with space", "", "two\nlines", "-bool"};

  EXPECT_EQ(run(defaults.path(), tricky), 0);
  EXPECT_EQ(run(nvram.path(), {}), 0);
  EXPECT_EQ(run(defaults.path(), {"delete"}), 0);

  EXPECT_EQ(defaults.calls(), (std::vector<Arguments>{tricky, {"delete"}}));
  // One call with an empty list, which is not the same as no call.
  EXPECT_EQ(nvram.calls(), (std::vector<Arguments>{{}}));
  EXPECT_EQ(sandbox::toolSequence(), (Arguments{"defaults", "nvram", "defaults"}));
}

TEST_F(Sandbox, FakesExitWriteAndDieAsConfigured) {
  const auto defaults = sandbox::FakeTool::defaults();
  // The length is given because the zero byte would end the literal early: 5 for "line\n", 2 for
  // the two escapes and 4 for " end" make 11.
  const std::string bytes("line\n\xff\x00 end", 11);
  defaults.setStatus(3);
  defaults.setStandardError(bytes);
  defaults.setDelay(0.01);

  const int status = runWithStandardErrorTo(defaults.path(), {"x"}, "/run/stderr");
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(sandbox::readFile("/run/stderr"), bytes);

  defaults.setSignal(SIGKILL);
  const int killed = run(defaults.path(), {});
  ASSERT_TRUE(WIFSIGNALED(killed));
  EXPECT_EQ(WTERMSIG(killed), SIGKILL);
  // The killed call counts as well, so a fake has to record its arguments before it dies.
  EXPECT_EQ(defaults.calls().size(), 2u);
}

TEST_F(Sandbox, ResetEmptiesLibraryAndRestoresTheFakes) {
  const auto nvram = sandbox::FakeTool::nvram();
  // Sets up what reset() must undo: a nested file, a setting, a recorded call and a missing tool.
  sandbox::writeFile("/Library/Some/Deep/file", "x");
  nvram.setStatus(1);
  // A raw wait status on Linux holds the exit code in its second byte, so exit 1 reads as 256.
  EXPECT_EQ(run(nvram.path(), {"-c"}), 1 << 8);
  nvram.remove();
  ASSERT_FALSE(sandbox::exists(nvram.path()));

  sandbox::reset();

  EXPECT_FALSE(sandbox::exists("/Library/Some"));
  EXPECT_TRUE(nvram.calls().empty());
  EXPECT_TRUE(sandbox::toolSequence().empty());
  // Status 0 shows both that the tool is back and that the configured status 1 is gone.
  EXPECT_EQ(run(nvram.path(), {"-c"}), 0);
}

}  // namespace
