#include "platform/codesign/process_identity.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <string>

#include "helper/file_descriptor.h"

namespace platform::codesign {

std::optional<std::string> fileText(int folder, const std::string& path) {
  const helper::FileDescriptor file(::openat(folder, path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.isOpen()) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got == 0) return text;
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

std::optional<std::uint64_t> processStartTime(pid_t pid) {
  const std::optional<std::string> stat = fileText(AT_FDCWD, "/proc/" + std::to_string(pid) + "/stat");
  if (!stat || stat->empty()) return std::nullopt;
  const std::string line = stat->substr(0, stat->find('\n'));
  // The command name (field 2) may hold blanks and parentheses; the fields
  // after the last ')' start with field 3.
  const std::size_t nameEnd = line.rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(nameEnd + 1));
  std::string field;
  for (int number = 3; number < 22; ++number) {
    if (!(fields >> field)) return std::nullopt;
  }
  std::uint64_t startTime = 0;
  if (!(fields >> startTime)) return std::nullopt;
  return startTime;
}

std::optional<NamespaceIdentity> processNamespace(const std::string& process, const char* kind) {
  struct stat status {};
  if (::stat(("/proc/" + process + "/ns/" + kind).c_str(), &status) != 0) return std::nullopt;
  return NamespaceIdentity{status.st_dev, status.st_ino};
}

bool pidfdProcessIsAlive(int pidfd) {
  // Signal 0 checks without sending. Once the process is reaped the answer
  // is ESRCH, so a live answer also means its pid has not been reused.
  return ::syscall(SYS_pidfd_send_signal, pidfd, 0, nullptr, 0) == 0 || errno == EPERM;
}

}  // namespace platform::codesign
