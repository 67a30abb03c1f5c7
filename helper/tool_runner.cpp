#include "helper/tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "helper/file_descriptor.h"
#include "helper/protocol_types.h"
#include "protocol/unicode_text.h"

extern char** environ;

namespace helper {
namespace {

constexpr std::size_t kReadChunkSize = 64 * 1024;

// A started child that is always waited for, so that no failure on the way
// leaves a zombie or returns while the tool still runs.
class ChildProcess {
 public:
  explicit ChildProcess(pid_t pid) : pid_(pid) {}
  ~ChildProcess() {
    if (!ended_) {
      int waitStatus = 0;
      reap(waitStatus);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // Blocks until the child has ended; returns its exit code or the number of
  // the signal that ended it.
  int wait() {
    int waitStatus = 0;
    if (const int error = reap(waitStatus); error != 0) {
      throw PlatformError::fromErrno("Cannot wait for the tool", error);
    }
    return WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : WEXITSTATUS(waitStatus);
  }

 private:
  // Returns 0 or the errno of waitpid.
  int reap(int& waitStatus) noexcept {
    pid_t result;
    do {
      result = ::waitpid(pid_, &waitStatus, 0);
    } while (result < 0 && errno == EINTR);
    ended_ = true;
    return result < 0 ? errno : 0;
  }

  pid_t pid_;
  bool ended_ = false;
};

struct Pipe {
  FileDescriptor readEnd;
  FileDescriptor writeEnd;
};

Pipe makePipe() {
  // Close-on-exec, so that no child inherits the read end or a stray write end.
  std::array<int, 2> ends{};
  if (::pipe2(ends.data(), O_CLOEXEC) != 0) {
    throw PlatformError::fromErrno("Cannot create a pipe for the tool", errno);
  }
  return {FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

pid_t spawnTool(const std::string& executablePath, const std::vector<std::string>& arguments, int errorWriteEnd) {
  std::vector<char*> argv{const_cast<char*>(executablePath.c_str())};
  for (const auto& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // dup2 onto descriptor 2 clears close-on-exec there only. Every descriptor
  // the helper opens is close-on-exec; closing all above 2 in the child also
  // keeps out whatever a library or the helper's own parent left without it.
  posix_spawn_file_actions_adddup2(&actions, errorWriteEnd, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The tool starts with default signal handling and nothing blocked,
  // whatever the helper's threads ignore or block.
  sigset_t allSignals;
  sigset_t noSignals;
  sigfillset(&allSignals);
  sigemptyset(&noSignals);
  posix_spawnattr_setsigdefault(&attributes, &allSignals);
  posix_spawnattr_setsigmask(&attributes, &noSignals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, executablePath.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    throw PlatformError::fromErrno("Cannot launch \"" + executablePath + "\"", error);
  }
  return pid;
}

// Appends what one read gives; false at end of file.
bool readOnce(int readEnd, std::string& output) {
  char buffer[kReadChunkSize];
  const ssize_t count = ::read(readEnd, buffer, sizeof buffer);
  if (count < 0) {
    if (errno == EINTR || errno == EAGAIN) {
      return true;
    }
    throw PlatformError::fromErrno("Cannot read the tool's error output", errno);
  }
  output.append(buffer, static_cast<std::size_t>(count));
  return count > 0;
}

struct ToolOutcome {
  int status;
  std::string errorOutput;
};

// Drains the error pipe while the tool runs, so that a tool writing more than
// the pipe holds cannot block; after a failure it reads on to end of file.
ToolOutcome waitForTool(ChildProcess& child, const FileDescriptor& readEnd) {
  // Readable once the child has ended. Without it (older kernels) the end is
  // awaited after the pipe's end of file.
  const FileDescriptor childEnded(static_cast<int>(::syscall(SYS_pidfd_open, child.pid(), 0)));
  std::string errorOutput;
  bool endOfFile = false;
  while (!endOfFile) {
    std::array<pollfd, 2> watched{{{readEnd.get(), POLLIN, 0}, {childEnded.get(), POLLIN, 0}}};
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw PlatformError::fromErrno("Cannot wait for the tool", errno);
    }
    if (watched[1].revents != 0) {
      break;
    }
    endOfFile = !readOnce(readEnd.get(), errorOutput);
  }
  const int status = child.wait();
  if (status != 0) {
    while (!endOfFile) {
      endOfFile = !readOnce(readEnd.get(), errorOutput);
    }
  }
  return {status, std::move(errorOutput)};
}

std::string failureMessage(const std::string& executablePath, const ToolOutcome& outcome) {
  if (protocol::isValidUTF8(outcome.errorOutput)) {
    return protocol::trimmingWhitespacesAndNewlines(outcome.errorOutput);
  }
  return executablePath + " exited with status " + std::to_string(outcome.status);
}

}  // namespace

void runTool(const std::string& executablePath, const std::vector<std::string>& arguments) {
  Pipe errorPipe = makePipe();
  ChildProcess child(spawnTool(executablePath, arguments, errorPipe.writeEnd.get()));
  // Only the child holds the write end now, so end of file means it closed it.
  errorPipe.writeEnd.close();
  const ToolOutcome outcome = waitForTool(child, errorPipe.readEnd);
  if (outcome.status != 0) {
    throw PrivilegedHelperError::operationFailed(failureMessage(executablePath, outcome));
  }
}

}  // namespace helper
