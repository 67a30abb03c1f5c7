// socket-activator [--now] SOCKET HELPER: what systemd does for the helper's
// .socket unit, for tests. Binds SOCKET (mode 0666, credentials passed),
// prints "listening", and then for ever: waits for a pending connection
// (skipped once with --now), starts HELPER with the socket as descriptor 3
// (LISTEN_FDS=1, LISTEN_PID), prints "started PID", waits for it to end and
// prints "exited PID STATUS" or "killed PID SIGNAL", so that a test knows
// which start each end belongs to. Each line is flushed at once.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "platform/ipc/listening_socket.h"

namespace {

constexpr int kListenFdsStart = 3;

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void waitForPendingConnection(int listeningSocket) {
  pollfd pending{listeningSocket, POLLIN, 0};
  while (::poll(&pending, 1, -1) < 0 && errno == EINTR) {
  }
}

[[noreturn]] void execHelper(int listeningSocket, const char* helper) {
  if (listeningSocket == kListenFdsStart) {
    ::fcntl(kListenFdsStart, F_SETFD, 0);
  } else {
    ::dup2(listeningSocket, kListenFdsStart);
  }
  ::setenv("LISTEN_FDS", "1", 1);
  ::setenv("LISTEN_PID", std::to_string(::getpid()).c_str(), 1);
  ::unsetenv("LISTEN_FDNAMES");
  ::execl(helper, helper, static_cast<char*>(nullptr));
  std::fprintf(stderr, "socket-activator: cannot start %s: %s\n", helper, std::strerror(errno));
  ::_exit(127);
}

std::string describeEnd(pid_t child, int status) {
  if (WIFSIGNALED(status)) return "killed " + std::to_string(child) + " " + std::to_string(WTERMSIG(status));
  return "exited " + std::to_string(child) + " " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

int main(int argc, char** argv) {
  const bool startNow = argc == 4 && std::strcmp(argv[1], "--now") == 0;
  if (argc != 3 && !startNow) {
    std::fprintf(stderr, "usage: socket-activator [--now] SOCKET HELPER\n");
    return 2;
  }
  const char* socketPath = argv[argc - 2];
  const char* helper = argv[argc - 1];
  try {
    const helper::FileDescriptor listening = platform::ipc::bindListeningSocket(socketPath);
    say("listening");
    for (bool waitFirst = !startNow;; waitFirst = true) {
      if (waitFirst) waitForPendingConnection(listening.get());
      const pid_t child = ::fork();
      if (child == 0) execHelper(listening.get(), helper);
      say("started " + std::to_string(child));
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      say(describeEnd(child, status));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "socket-activator: %s\n", error.what());
    return 1;
  }
}
