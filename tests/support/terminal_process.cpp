/*
 * Runs a program on a pseudo-terminal: the constructor opens the master side, gives the terminal
 * to its user and forks, and the child takes the other side as its controlling terminal before
 * executing the program. Output passes through readMore, which appends it to the transcript, while
 * consumed_ marks how far readUntil has handed it out. After wait has reaped the child, the
 * destructor has only the master side left to close.
 */
#include "tests/support/terminal_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "tests/support/hang_bound.h"

namespace test_support {
namespace {

// In the child: a new session whose controlling terminal is `terminal`, on
// the standard streams; then the program.
[[noreturn]] void runOnTerminal(const std::string& terminal, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // TIOCSCTTY needs a session leader without a controlling terminal, which setsid makes of the
  // forked child.
  if (::setsid() < 0) ::_exit(127);
  const int slave = ::open(terminal.c_str(), O_RDWR);
  if (slave < 0 || ::ioctl(slave, TIOCSCTTY, 0) < 0) ::_exit(127);
  for (int stream = 0; stream < 3; ++stream) ::dup2(slave, stream);
  if (slave > 2) ::close(slave);
  ::execvp(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace

TerminalProcess::TerminalProcess(const std::vector<std::string>& arguments, uid_t ownerUid) {
  // O_CLOEXEC keeps the master side out of the executed program.
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  const std::string terminal = ::ptsname(master_);
  if (::chown(terminal.c_str(), ownerUid, static_cast<gid_t>(-1)) != 0) {
    throw std::runtime_error("cannot give " + terminal + " to its user");
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) runOnTerminal(terminal, arguments);
}

TerminalProcess::~TerminalProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(master_);
}

bool TerminalProcess::readMore() {
  pollfd ready{master_, POLLIN, 0};
  // Set once, so interrupted polls share one bound; each further call of readMore starts a new
  // one.
  const HangDeadline deadline;
  int polled = 0;
  while ((polled = ::poll(&ready, 1, deadline.remainingMilliseconds())) < 0 && errno == EINTR) {
  }
  if (polled == 0) reportHang("output on the terminal of " + std::to_string(pid_));
  char buffer[4096];
  ssize_t count = 0;
  while ((count = ::read(master_, buffer, sizeof buffer)) < 0 && errno == EINTR) {
  }
  // Once the last descriptor of the terminal's side is closed, reads fail with EIO.
  if (count <= 0) return false;
  transcript_.append(buffer, static_cast<std::size_t>(count));
  return true;
}

std::string TerminalProcess::readUntil(const std::string& text) {
  std::size_t found = std::string::npos;
  // Searching again from consumed_ finds a text split over two reads. With "a$ b$ " in the
  // transcript, readUntil("$ ") returns "a$ " and sets consumed_ to 3, and the next call returns
  // "b$ ".
  while ((found = transcript_.find(text, consumed_)) == std::string::npos) {
    if (!readMore()) throw std::runtime_error("the terminal ended before \"" + text + "\":\n" + transcript_);
  }
  const std::string read = transcript_.substr(consumed_, found + text.size() - consumed_);
  consumed_ = found + text.size();
  return read;
}

void TerminalProcess::type(const std::string& bytes) {
  if (::write(master_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw std::runtime_error("cannot type on the terminal");
  }
}

void TerminalProcess::typeSecret(const std::string& bytes) {
  // The master side reports the terminal's settings.
  waitUntil(
      [&] {
        termios settings{};
        return ::tcgetattr(master_, &settings) == 0 && (settings.c_lflag & ECHO) == 0;
      },
      "the echo of the terminal of " + std::to_string(pid_) + " to be off");
  type(bytes);
}

int TerminalProcess::wait() {
  // Draining comes first, because a program blocked on a full terminal buffer would never end.
  while (readMore()) {
  }
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  // Keeps the destructor from signalling a process number that may since have been reused.
  pid_ = -1;
  return status;
}

}  // namespace test_support
