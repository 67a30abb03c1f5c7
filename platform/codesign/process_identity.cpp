#include "platform/codesign/process_identity.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

namespace codesign {

std::optional<std::uint64_t> processStartTime(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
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

}  // namespace codesign
