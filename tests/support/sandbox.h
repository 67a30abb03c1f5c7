#pragma once

// Helpers for tests that reach the helper's fixed system paths. Such tests are
// registered with add_sandboxed_test() and so run under tests/support/sandbox-run;
// outside it they skip instead of touching the real /Library, /run or tools.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

// True only inside sandbox-run: HELPER_SANDBOX=1, /Library a tmpfs and
// /usr/bin, /usr/sbin overlays.
bool active();

// Empties /Library and /run/fake-tools and puts both fakes back in place.
// Throws unless active().
void reset();

// Skips the calling test (from a test body or SetUp) outside the sandbox.
#define REQUIRE_SANDBOX()                                                                     \
  if (!::sandbox::active())                                                                   \
  GTEST_SKIP() << "needs the private mount namespace of tests/support/sandbox-run; register " \
                  "the test with add_sandboxed_test()"

// A fixture that skips outside the sandbox and starts every test from an
// empty /Library and fresh fakes.
class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

// One of the recording fakes, /usr/bin/defaults or /usr/sbin/nvram.
class FakeTool {
 public:
  static FakeTool defaults();
  static FakeTool nvram();

  const std::string& path() const { return path_; }

  // What the next calls do: exit with this status, write these bytes to
  // standard error, sleep this long, or end by this signal.
  void setStatus(int status) const;
  void setStandardError(std::string_view bytes) const;
  void setDelay(double seconds) const;
  void setSignal(int signal) const;

  // The argument lists (without the program name) of every call so far, in order.
  std::vector<std::vector<std::string>> calls() const;

  // Takes the tool away, so that launching it fails; reset() restores it.
  void remove() const;

 private:
  FakeTool(std::string name, std::string path);
  std::string controlFile(std::string_view suffix) const;

  std::string name_;
  std::string path_;
};

// The names of the fakes ("defaults", "nvram") in the order they were run.
std::vector<std::string> toolSequence();

// File helpers. Failures throw std::runtime_error naming the path.
std::optional<struct stat> statNoFollow(const std::string& path);
bool exists(const std::string& path);
std::string readFile(const std::string& path);
// Writes the file (replacing it) after creating its missing parent folders.
void writeFile(const std::string& path, std::string_view content, mode_t mode = 0644);
void makeDirectories(const std::string& path);
void makeSymbolicLink(const std::string& target, const std::string& linkPath);

// Bind-mounts an existing folder below /Library read-only onto itself, so that
// every change inside it fails with EROFS. reset() takes the mount away.
void makeReadOnly(const std::string& folder);

}  // namespace sandbox
