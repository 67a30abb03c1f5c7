/*
 * Runs a program with its standard output on a pipe and hands the caller single lines, the
 * remaining output or the wait status. A read for one line may fetch more than that line; the
 * surplus stays in buffered_, where the next read of either kind takes it first. Waiting sets pid_
 * to -1, which tells the destructor that no child is left to stop.
 */
#include "bench/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace bench {
namespace {

[[noreturn]] void fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

pid_t spawnWithOutputPipe(const std::vector<std::string>& arguments, int& outputRead) {
  int pipeEnds[2];
  // O_CLOEXEC keeps both original ends out of the child; the copy made on standard output does not
  // carry the flag and stays open.
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) fail("pipe", errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, so that value and not errno goes to fail. It does
  // not search PATH, so the first argument must be a path.
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  // The parent's write end is closed next, because a read would otherwise never see the end of the
  // output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (spawned != 0) {
    ::close(pipeEnds[0]);
    fail("cannot start " + arguments.at(0), spawned);
  }
  outputRead = pipeEnds[0];
  return pid;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) {
  pid_ = spawnWithOutputPipe(arguments, output_);
}

// A child not yet waited for gets SIGTERM, and the destructor then blocks until it has exited.
ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    wait();
  }
  ::close(output_);
}

std::string ChildProcess::readLine() {
  for (;;) {
    // With "a\nbc" buffered, this returns "a" and keeps "bc" for the next call.
    const std::size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    char chunk[512];
    const ssize_t got = ::read(output_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    // A last piece without a newline is not returned as a line; the end of the output throws here.
    if (got <= 0) throw std::runtime_error("the output of process " + std::to_string(pid_) + " ended");
    buffered_.append(chunk, static_cast<std::size_t>(got));
  }
}

int ChildProcess::wait() {
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status;
}

std::string ChildProcess::readToEnd() {
  std::string output = std::move(buffered_);
  // A moved-from string has an unspecified value, so it is cleared before any later use.
  buffered_.clear();
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(output_, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return output;
    output.append(chunk, static_cast<std::size_t>(got));
  }
}

std::string outputOf(const std::vector<std::string>& arguments) {
  ChildProcess child(arguments);
  // Reading comes before waiting, since a child that fills the pipe blocks and would never exit.
  std::string output = child.readToEnd();
  const int status = child.wait();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(arguments.at(0) + " failed (wait status " + std::to_string(status) + ")");
  }
  return output;
}

}  // namespace bench
