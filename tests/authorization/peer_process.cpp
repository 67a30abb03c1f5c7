/*
 * Gives a test a real process owned by nobody, held alive by two pipes. The constructor forks,
 * waits on the first pipe until the child has dropped its privileges, then records its start time
 * and pidfd. Closing the second pipe lets the child exit, and end() then reaps it.
 */
#include "tests/authorization/peer_process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "platform/codesign/process_identity.h"

namespace authorization_tests {

namespace {

// Runs in the forked child: only async-signal-safe calls.
[[noreturn]] void runAsNobody(int readyFd, int releaseFd) {
  // Groups go first and the uid last: once the uid is dropped, the process may no longer change
  // its groups.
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
    // If the child kept its copy of the write end, its own read would never reach end of file.
    close(ready[0]);
    close(release[1]);
    runAsNobody(ready[1], release[0]);
  }
  // Without this close, the read below would hang if the child exited before writing its byte.
  close(ready[1]);
  close(release[0]);
  releaseFd_ = release[1];
  char readyByte = 0;
  const bool childReady = read(ready[0], &readyByte, 1) == 1;
  close(ready[0]);
  if (!childReady) {
    // A throwing constructor runs no destructor, so the child must be reaped here.
    end();
    throw std::runtime_error("the peer process could not switch to nobody");
  }
  const auto startTime = platform::codesign::processStartTime(pid_);
  if (!startTime) {
    end();
    throw std::runtime_error("the peer process has no start time");
  }
  startTime_ = *startTime;
  pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
}

PeerProcess::~PeerProcess() {
  end();
  if (pidfd_ >= 0) {
    close(pidfd_);
  }
}

platform::authorization::AuthorizationPeer PeerProcess::peer() const {
  return {static_cast<std::uint32_t>(pid_), startTime_, kNobodyUid};
}

// The pipe must close before waitpid, or both processes would wait for each other. Resetting the
// members makes a second call, such as the destructor's, do nothing. pidfd_ stays open for those
// still watching it.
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
