#include "client/tool/text_authentication_agent.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace client {
namespace {

// Runs the agent for process `subject` in the child; returns only to fail.
[[noreturn]] void execAgent(pid_t subject, int notifyFd) {
  // The agent closes notifyFd once it is registered: it must survive the exec.
  if (::fcntl(notifyFd, F_SETFD, 0) == 0) {
    const std::string process = std::to_string(subject);
    const std::string notify = std::to_string(notifyFd);
    ::execl(TEXT_AUTHENTICATION_AGENT, TEXT_AUTHENTICATION_AGENT, "--process", process.c_str(), "--notify-fd",
            notify.c_str(), static_cast<char*>(nullptr));
  }
  ::_exit(127);
}

// Waits until the agent has closed its end of the notification pipe: it is
// registered, or it has ended.
void awaitRegistration(int notifyFd) {
  for (;;) {
    char byte = 0;
    const ssize_t count = ::read(notifyFd, &byte, 1);
    if (count == 0 || (count < 0 && errno != EINTR)) return;
  }
}

bool hasEnded(pid_t pid) {
  int status = 0;
  pid_t result = 0;
  while ((result = ::waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  return result != 0;
}

}  // namespace

std::unique_ptr<TextAuthenticationAgent> TextAuthenticationAgent::startForThisProcess() {
  if (::isatty(STDIN_FILENO) == 0) return nullptr;
  int notify[2];
  if (::pipe2(notify, O_CLOEXEC) != 0) return nullptr;
  const pid_t subject = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) execAgent(subject, notify[1]);
  ::close(notify[1]);
  if (pid < 0) {
    ::close(notify[0]);
    return nullptr;
  }
  awaitRegistration(notify[0]);
  ::close(notify[0]);
  if (hasEnded(pid)) return nullptr;
  return std::unique_ptr<TextAuthenticationAgent>(new TextAuthenticationAgent(pid));
}

TextAuthenticationAgent::~TextAuthenticationAgent() {
  ::kill(pid_, SIGTERM);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace client
