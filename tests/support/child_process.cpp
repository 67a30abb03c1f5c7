/*
 * Spawns a program with pipes on its standard streams, exchanges lines with it, and collects the
 * rest of its output and its wait status. Bytes read from the output pipe gather in
 * pendingOutput_, where readLine() and hasLine() look for lines; wait() moves what is left to
 * output_, so lines already taken are not in it. Once waited_ is set there is no child to signal
 * or reap. runToEnd() and outputOf() cover a whole run in one call.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "tests/support/hang_bound.h"

extern char** environ;

namespace test_support {
namespace {

[[noreturn]] void fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

void makePipe(int ends[2]) {
  // Close-on-exec keeps these descriptors out of spawned programs; the dup2 copies made for the
  // child lack the flag and survive. Otherwise the child would hold the write end of its own input
  // and never see it end.
  if (::pipe2(ends, O_CLOEXEC) != 0) fail("pipe", errno);
}

void closeIfOpen(int& fd) {
  // Leaves -1 behind, so a second call does nothing.
  if (fd >= 0) ::close(std::exchange(fd, -1));
}

// poll() resumed after signals; the number of ready descriptors, 0 once the
// deadline has passed.
int pollUntil(pollfd* descriptors, nfds_t count, const HangDeadline& deadline) {
  for (;;) {
    const int ready = ::poll(descriptors, count, deadline.remainingMilliseconds());
    if (ready >= 0) return ready;
    if (errno != EINTR) fail("poll", errno);
  }
}

// Reads once, resumed after signals; what it read, "" at the end (or on an error).
std::string readOnce(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count >= 0) return std::string(buffer, static_cast<std::size_t>(count));
    if (errno != EINTR) return {};
  }
}

// Without a slash, rfind gives npos, and npos + 1 wraps to 0: "ldd" stays whole, and
// "/usr/bin/ldd" becomes "ldd".
std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments, ErrorOutput errorOutput)
    : program_(baseName(arguments.at(0))) {
  int input[2], output[2], error[2] = {-1, -1};
  makePipe(input);
  makePipe(output);
  // When not captured, both ends stay -1 and the child inherits this process's standard error.
  if (errorOutput == ErrorOutput::captured) makePipe(error);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
  if (error[1] >= 0) posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
  // A group of its own, so that kill() reaches what the child started too.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int result = ::posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(input[0]);
  ::close(output[1]);
  // The parent must give up its copies of the child's ends, or the output pipes would never report
  // their end.
  closeIfOpen(error[1]);
  input_ = input[1];
  outputPipe_ = output[0];
  errorPipe_ = error[0];
  // posix_spawnp returns the error number itself. The destructor does not run for a constructor
  // that throws, so the pipes are closed here.
  if (result != 0) {
    waited_ = true;
    closeIfOpen(input_);
    closeIfOpen(outputPipe_);
    closeIfOpen(errorPipe_);
    fail("cannot start " + arguments.at(0), result);
  }
}

// After SIGKILL the reaping cannot take long, and a destructor must not
// throw: this one wait is not bounded.
ChildProcess::~ChildProcess() {
  if (!waited_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  closeIfOpen(input_);
  closeIfOpen(outputPipe_);
  closeIfOpen(errorPipe_);
}

std::string ChildProcess::describe() const { return program_ + " (pid " + std::to_string(pid_) + ")"; }

// Blocks while the pipe is empty but open, so callers poll first.
bool ChildProcess::readSomeOutput() {
  const std::string read = readOnce(outputPipe_);
  if (read.empty()) {
    outputEnded_ = true;
    return false;
  }
  pendingOutput_ += read;
  return true;
}

void ChildProcess::writeLine(const std::string& line) {
  const std::string text = line + "\n";
  // A write may take only part of the text; done marks where the next one goes on.
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t written = ::write(input_, text.data() + done, text.size() - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      fail("write to " + describe(), errno);
    }
    done += static_cast<std::size_t>(written);
  }
}

std::string ChildProcess::readLine(const std::string& meaning) {
  // One deadline for the whole call: output that trickles in without a newline does not extend it.
  const HangDeadline deadline;
  for (;;) {
    const std::size_t newline = pendingOutput_.find('\n');
    // With "a\nb" pending, this returns "a" and keeps "b" for the next call.
    if (newline != std::string::npos) {
      std::string line = pendingOutput_.substr(0, newline);
      pendingOutput_.erase(0, newline + 1);
      return line;
    }
    // After the end, an unfinished last line is returned once, then "" on each further call.
    if (outputEnded_) return std::exchange(pendingOutput_, std::string());
    pollfd ready{outputPipe_, POLLIN, 0};
    if (pollUntil(&ready, 1, deadline) == 0) {
      reportHang("a line from " + describe() + (meaning.empty() ? "" : ", " + meaning));
    }
    readSomeOutput();
  }
}

std::string ChildProcess::ask(const std::string& line) {
  writeLine(line);
  return readLine();
}

// Never waits for output: it takes in what is already there until a line is complete or the pipe
// is empty. Part of a line stays pending and counts as a line only once the output has ended, just
// as readLine() would return it.
bool ChildProcess::hasLine() {
  for (;;) {
    if (pendingOutput_.find('\n') != std::string::npos) return true;
    if (outputEnded_) return !pendingOutput_.empty();
    pollfd ready{outputPipe_, POLLIN, 0};
    int count = 0;
    while ((count = ::poll(&ready, 1, 0)) < 0 && errno == EINTR) {
    }
    if (count <= 0) return false;
    readSomeOutput();
  }
}

void ChildProcess::closeInput() { closeIfOpen(input_); }

int ChildProcess::wait() {
  if (waited_) return status_;
  // A child that reads its input to the end can finish only after this.
  closeInput();
  const HangDeadline deadline;
  output_ = std::exchange(pendingOutput_, std::string());
  // poll() skips negative descriptors and sets their revents to 0, so a pipe that is finished or
  // was not captured needs no special case.
  pollfd pipes[] = {{outputEnded_ ? -1 : outputPipe_, POLLIN, 0}, {errorPipe_, POLLIN, 0}};
  std::string* sinks[] = {&output_, &errorOutput_};
  // Both pipes are drained together and before the wait for the exit: a child blocked on a full
  // pipe would never end. A descendant that still holds a pipe open keeps this loop going too.
  while (pipes[0].fd >= 0 || pipes[1].fd >= 0) {
    if (pollUntil(pipes, 2, deadline) == 0) reportHang("the end of the output of " + describe());
    for (int index = 0; index < 2; ++index) {
      // Any event counts, as a closed pipe may report only POLLHUP; the read then returns "" and
      // retires it.
      if (pipes[index].revents == 0) continue;
      const std::string read = readOnce(pipes[index].fd);
      if (read.empty()) pipes[index].fd = -1;
      *sinks[index] += read;
    }
  }
  outputEnded_ = true;
  // waitpid() has no timeout, but a pidfd becomes readable when the process ends, so the same
  // deadline can bound this step.
  pollfd ended{static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)), POLLIN, 0};
  if (ended.fd < 0) fail("pidfd_open", errno);
  const int ready = pollUntil(&ended, 1, deadline);
  ::close(ended.fd);
  if (ready == 0) reportHang("the end of " + describe());
  while (::waitpid(pid_, &status_, 0) < 0) {
    if (errno != EINTR) fail("waitpid", errno);
  }
  waited_ = true;
  return status_;
}

void ChildProcess::kill(int signal) {
  // After reaping, the number may belong to another process group, so nothing is sent.
  if (!waited_) ::kill(-pid_, signal);
}

Completed runToEnd(const std::vector<std::string>& arguments) {
  ChildProcess child(arguments);
  const int status = child.wait();
  return {status, child.output(), child.errorOutput()};
}

std::string outputOf(const std::vector<std::string>& arguments) {
  const Completed completed = runToEnd(arguments);
  // The message shows the raw wait status: an exit code of 1 appears as 256.
  if (!WIFEXITED(completed.status) || WEXITSTATUS(completed.status) != 0) {
    throw std::runtime_error(arguments.at(0) + " failed (wait status " + std::to_string(completed.status) +
                             "): " + completed.errorOutput);
  }
  return completed.output;
}

namespace {

const std::vector<std::string> kBecomeNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};

// Throws, with the loader's words, unless user 65534 can load the program
// at path and every library it needs. Without this, a program that user
// cannot reach (in a build folder inside a home folder of mode 0700) ends at
// once, and the test's next wait for it lasts the whole hang bound.
void requireStartableAsNobody(const std::string& path) {
  std::vector<std::string> probe = kBecomeNobody;
  probe.insert(probe.end(), {"ldd", path});
  const Completed loaded = runToEnd(probe);
  const bool started = WIFEXITED(loaded.status) && WEXITSTATUS(loaded.status) == 0;
  // ldd can exit with 0 although a library is missing, so its output is searched as well.
  if (!started || loaded.output.find("not found") != std::string::npos) {
    throw std::runtime_error("user 65534 cannot start " + path + " (stage it where that user can reach it): " +
                             loaded.output + loaded.errorOutput);
  }
}

}  // namespace

std::vector<std::string> asNobody(std::vector<std::string> arguments) {
  // Only an absolute path is probed; a bare name is left to the search in PATH.
  if (arguments.at(0).front() == '/') requireStartableAsNobody(arguments.front());
  // setpriv changes the ids and then executes the program in the same process, so the pid of the
  // child is the program's own.
  arguments.insert(arguments.begin(), kBecomeNobody.begin(), kBecomeNobody.end());
  return arguments;
}

}  // namespace test_support
