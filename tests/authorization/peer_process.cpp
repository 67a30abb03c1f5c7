#include "tests/authorization/peer_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace authorization_tests {

namespace {

// Runs in the forked child: only async-signal-safe calls.
[[noreturn]] void runAsNobody(int readyFd, int releaseFd) {
  if (setgroups(0, nullptr) != 0 || setresgid(kNobodyGid, kNobodyGid, kNobodyGid) != 0 ||
      setresuid(kNobodyUid, kNobodyUid, kNobodyUid) != 0) {
    _exit(1);
  }
  const char ready = 'r';
  if (write(readyFd, &ready, 1) != 1) {
    _exit(1);
  }
  char ignored = 0;
  while (read(releaseFd, &ignored, 1) > 0) {
  }
  _exit(0);
}

}  // namespace

std::uint64_t processStartTime(pid_t pid) {
  std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
  // The command name (field 2) may hold blanks and parentheses; fields after
  // its closing parenthesis are plain numbers, starting with field 3.
  const auto commandEnd = stat.rfind(')');
  if (commandEnd == std::string::npos) {
    throw std::runtime_error("unreadable /proc stat of pid " + std::to_string(pid));
  }
  std::istringstream fields(stat.substr(commandEnd + 1));
  std::string field;
  for (int number = 3; number < 22; ++number) {
    fields >> field;
  }
  std::uint64_t startTime = 0;
  if (!(fields >> startTime)) {
    throw std::runtime_error("no start time in /proc stat of pid " + std::to_string(pid));
  }
  return startTime;
}

PeerProcess::PeerProcess() {
  int ready[2];
  int release[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe2 failed");
  }
  pid_ = fork();
  if (pid_ < 0) {
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    close(ready[0]);
    close(release[1]);
    runAsNobody(ready[1], release[0]);
  }
  close(ready[1]);
  close(release[0]);
  releaseFd_ = release[1];
  char readyByte = 0;
  const bool childReady = read(ready[0], &readyByte, 1) == 1;
  close(ready[0]);
  if (!childReady) {
    end();
    throw std::runtime_error("the peer process could not switch to nobody");
  }
  startTime_ = processStartTime(pid_);
}

PeerProcess::~PeerProcess() { end(); }

platform::authorization::AuthorizationPeer PeerProcess::peer() const {
  return {static_cast<std::uint32_t>(pid_), startTime_, kNobodyUid};
}

void PeerProcess::end() {
  if (releaseFd_ >= 0) {
    close(releaseFd_);
    releaseFd_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }
}

}  // namespace authorization_tests
