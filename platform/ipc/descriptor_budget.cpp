/*
 * Derives from the soft descriptor limit how many connections the process can hold, after setting
 * aside what is open at the time of the call and a fixed reserve.
 */
#include "platform/ipc/descriptor_budget.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cerrno>
#include <limits>

#include "protocol/platform_error.h"

namespace platform::ipc {
namespace {

std::size_t openDescriptors() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) {
    throw protocol::PlatformError::fromErrno("Unable to list the open descriptors", errno);
  }
  std::size_t count = 0;
  while (const dirent* entry = ::readdir(folder)) {
    // Skips "." and "..", which are not descriptors.
    count += entry->d_name[0] != '.' ? 1 : 0;
  }
  ::closedir(folder);
  return count - 1;  // the listing's own
}

}  // namespace

std::size_t connectionsWithinDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
    throw protocol::PlatformError::fromErrno("Unable to read the descriptor limit", errno);
  }
  if (limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::size_t>::max();
  }
  const std::size_t used = openDescriptors() + kDescriptorsForOperations;
  const auto available = static_cast<std::size_t>(limit.rlim_cur);
  // With a limit of 1024 and 20 open, used is 52 and 972 / 8 gives 121. The comparison keeps the
  // unsigned subtraction from wrapping.
  return available > used ? (available - used) / kDescriptorsPerConnection : 0;
}

}  // namespace platform::ipc
