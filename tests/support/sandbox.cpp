/*
 * Puts the system paths into a known state for a test and steers the fake tools through files.
 * active() decides from the environment and the mounted file systems whether this is the sandbox,
 * and reset() and makeReadOnly() throw when it is not. FakeTool shares one control folder with the
 * fakes: its setters write a file per setting, and calls() and toolSequence() read back what was
 * recorded. The plain file helpers and FakeTool::remove() do not ask active(), so a test must call
 * them behind REQUIRE_SANDBOX() or SandboxTest.
 */
#include "tests/support/sandbox.h"

#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sandbox {
namespace {

namespace fs = std::filesystem;

const char* const kFakeToolControlFolder = "/run/fake-tools";

bool hasFileSystemType(const char* path, decltype(statfs::f_type) type) {
  struct statfs info {};
  return ::statfs(path, &info) == 0 && info.f_type == type;
}

std::runtime_error failure(const std::string& what, const std::string& path) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

// Keeps the folder itself: /Library is a mount point and could not be removed.
void emptyFolder(const fs::path& folder) {
  for (const auto& entry : fs::directory_iterator(folder)) {
    fs::remove_all(entry.path());
  }
}

// Mount points below /Library, deepest first.
std::vector<std::string> mountsBelowLibrary() {
  std::ifstream table("/proc/self/mounts");
  std::vector<std::string> mountPoints;
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string source, mountPoint;
    fields >> source >> mountPoint;
    // The trailing slash leaves out /Library itself, which has to stay mounted.
    if (mountPoint.starts_with("/Library/")) {
      mountPoints.push_back(mountPoint);
    }
  }
  // In descending order a path comes after the longer ones that begin with it: /Library/A/B before
  // /Library/A, so inner mounts are taken away first.
  std::sort(mountPoints.rbegin(), mountPoints.rend());
  return mountPoints;
}

void installFakeTool(const std::string& path) {
  const char* source = std::getenv("HELPER_SANDBOX_FAKE_TOOL");
  if (source == nullptr) {
    throw std::runtime_error("HELPER_SANDBOX_FAKE_TOOL is not set");
  }
  fs::copy_file(source, path, fs::copy_options::overwrite_existing);
  fs::permissions(path, static_cast<fs::perms>(0755));
}

}  // namespace

bool active() {
  const char* flag = std::getenv("HELPER_SANDBOX");
  // The variable alone could be set anywhere, so the file systems must match as well; a path that
  // statfs() cannot examine counts as no match.
  return flag != nullptr && std::string_view(flag) == "1" && hasFileSystemType("/Library", TMPFS_MAGIC) &&
         hasFileSystemType("/usr/bin", OVERLAYFS_SUPER_MAGIC) && hasFileSystemType("/usr/sbin", OVERLAYFS_SUPER_MAGIC);
}

void reset() {
  if (!active()) {
    throw std::runtime_error("sandbox::reset() outside the sandbox: refusing to touch system paths");
  }
  // Has to come before the emptying, which would fail with EROFS inside a folder that
  // makeReadOnly() mounted.
  for (const auto& mountPoint : mountsBelowLibrary()) {
    // MNT_DETACH succeeds even while a process still has files open there, where a plain unmount
    // would fail with EBUSY.
    if (::umount2(mountPoint.c_str(), MNT_DETACH) != 0) {
      throw failure("cannot unmount", mountPoint);
    }
  }
  // Emptying does not touch the mode of the folder itself, which a test may have changed.
  fs::permissions("/Library", static_cast<fs::perms>(0755));
  emptyFolder("/Library");
  fs::create_directories(kFakeToolControlFolder);
  // Drops the settings and the records of both fakes.
  emptyFolder(kFakeToolControlFolder);
  installFakeTool(FakeTool::defaults().path());
  installFakeTool(FakeTool::nvram().path());
}

void SandboxTest::SetUp() {
  // The skip returns from SetUp(), so reset() is not reached outside the sandbox.
  REQUIRE_SANDBOX();
  reset();
}

FakeTool::FakeTool(std::string name, std::string path) : name_(std::move(name)), path_(std::move(path)) {}

FakeTool FakeTool::defaults() { return FakeTool("defaults", "/usr/bin/defaults"); }

FakeTool FakeTool::nvram() { return FakeTool("nvram", "/usr/sbin/nvram"); }

// For example "/run/fake-tools/defaults.status".
std::string FakeTool::controlFile(std::string_view suffix) const {
  return std::string(kFakeToolControlFolder) + "/" + name_ + "." + std::string(suffix);
}

void FakeTool::setStatus(int status) const { writeFile(controlFile("status"), std::to_string(status)); }

void FakeTool::setStandardError(std::string_view bytes) const { writeFile(controlFile("stderr"), bytes); }

void FakeTool::setDelay(double seconds) const { writeFile(controlFile("delay"), std::to_string(seconds)); }

void FakeTool::setSignal(int signal) const { writeFile(controlFile("signal"), std::to_string(signal)); }

std::vector<std::vector<std::string>> FakeTool::calls() const {
  const std::string file = controlFile("calls");
  std::vector<std::vector<std::string>> calls;
  if (!exists(file)) {
    return calls;
  }
  // A record is the number of arguments and then the arguments, each ended by a zero byte:
  // "2\0a\0\0" is the list "a", "". The count keeps a call without arguments ("0\0") visible.
  std::istringstream records(readFile(file));
  std::string field;
  while (std::getline(records, field, '\0')) {
    std::vector<std::string> arguments(std::stoul(field));
    for (auto& argument : arguments) {
      if (!std::getline(records, argument, '\0')) {
        throw std::runtime_error("truncated call record in " + file);
      }
    }
    calls.push_back(std::move(arguments));
  }
  return calls;
}

void FakeTool::remove() const { fs::remove(path_); }

std::vector<std::string> toolSequence() {
  const std::string file = std::string(kFakeToolControlFolder) + "/sequence";
  std::vector<std::string> names;
  if (!exists(file)) {
    return names;
  }
  std::istringstream lines(readFile(file));
  for (std::string name; std::getline(lines, name);) {
    names.push_back(name);
  }
  return names;
}

std::optional<struct stat> statNoFollow(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0) {
    return status;
  }
  // A missing parent folder, or a file in its place, also means that the path does not exist.
  // Other errors, such as EACCES, throw so that they do not pass for absence.
  if (errno == ENOENT || errno == ENOTDIR) {
    return std::nullopt;
  }
  throw failure("lstat", path);
}

// True for a dangling symbolic link too, as the link itself is examined.
bool exists(const std::string& path) { return statNoFollow(path).has_value(); }

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw failure("cannot open", path);
  }
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, std::string_view content, mode_t mode) {
  makeDirectories(fs::path(path).parent_path());
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closed before the check, so that an error in writing out the buffer is noticed. chmod() then
  // sets the exact mode, whatever the umask made of it.
  file.close();
  if (!file || ::chmod(path.c_str(), mode) != 0) {
    throw failure("cannot write", path);
  }
}

void makeDirectories(const std::string& path) { fs::create_directories(path); }

// The target is stored as given and need not exist; an existing linkPath makes this throw.
void makeSymbolicLink(const std::string& target, const std::string& linkPath) {
  makeDirectories(fs::path(linkPath).parent_path());
  fs::create_symlink(target, linkPath);
}

void makeReadOnly(const std::string& folder) {
  if (!active() || !folder.starts_with("/Library/")) {
    throw std::runtime_error("makeReadOnly only works below /Library in the sandbox: " + folder);
  }
  // Linux ignores MS_RDONLY when a bind mount is made, so a second call has to remount it
  // read-only.
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
    throw failure("cannot make read-only", folder);
  }
}

}  // namespace sandbox
