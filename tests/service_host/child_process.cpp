#include "tests/service_host/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace service_host_test {
namespace {

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void makePipe(int ends[2]) {
  if (::pipe2(ends, O_CLOEXEC) != 0) fail("pipe");
}

// Reads everything both pipes still hold until both are closed.
void drain(int outputPipe, std::string& output, int errorPipe, std::string& errorOutput) {
  pollfd pipes[] = {{outputPipe, POLLIN, 0}, {errorPipe, POLLIN, 0}};
  std::string* sinks[] = {&output, &errorOutput};
  while (pipes[0].fd >= 0 || pipes[1].fd >= 0) {
    if (::poll(pipes, 2, -1) < 0) {
      if (errno == EINTR) continue;
      fail("poll");
    }
    for (int index = 0; index < 2; ++index) {
      if (pipes[index].revents == 0) continue;
      char buffer[4096];
      const ssize_t count = ::read(pipes[index].fd, buffer, sizeof buffer);
      if (count > 0) {
        sinks[index]->append(buffer, static_cast<std::size_t>(count));
      } else if (count == 0 || errno != EINTR) {
        pipes[index].fd = -1;
      }
    }
  }
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& arguments) {
  int input[2], output[2], error[2];
  makePipe(input);
  makePipe(output);
  makePipe(error);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input[0], 0);
  posix_spawn_file_actions_adddup2(&actions, output[1], 1);
  posix_spawn_file_actions_adddup2(&actions, error[1], 2);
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
  ::close(error[1]);
  input_ = input[1];
  outputPipe_ = output[0];
  errorPipe_ = error[0];
  if (result != 0) {
    errno = result;
    fail("cannot start " + arguments.at(0));
  }
}

ChildProcess::~ChildProcess() {
  if (!waited_) {
    kill(SIGKILL);
    wait();
  }
  ::close(outputPipe_);
  ::close(errorPipe_);
}

void ChildProcess::writeLine(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) fail("write to child");
}

std::string ChildProcess::readLine() {
  for (;;) {
    const std::size_t newline = pendingOutput_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pendingOutput_.substr(0, newline);
      pendingOutput_.erase(0, newline + 1);
      return line;
    }
    char buffer[4096];
    const ssize_t count = ::read(outputPipe_, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return std::exchange(pendingOutput_, std::string());
    pendingOutput_.append(buffer, static_cast<std::size_t>(count));
  }
}

std::string ChildProcess::ask(const std::string& line) {
  writeLine(line);
  return readLine();
}

void ChildProcess::closeInput() {
  if (input_ >= 0) ::close(std::exchange(input_, -1));
}

int ChildProcess::wait() {
  if (waited_) return status_;
  closeInput();
  output_ = std::exchange(pendingOutput_, std::string());
  drain(outputPipe_, output_, errorPipe_, errorOutput_);
  while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
  }
  waited_ = true;
  return status_;
}

void ChildProcess::kill(int signal) {
  if (!waited_) ::kill(-pid_, signal);
}

Completed runToEnd(const std::vector<std::string>& arguments) {
  ChildProcess child(arguments);
  const int status = child.wait();
  return {status, child.output(), child.errorOutput()};
}

std::vector<std::string> asNobody(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  return arguments;
}

}  // namespace service_host_test
