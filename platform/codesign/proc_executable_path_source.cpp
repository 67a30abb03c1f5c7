#include "platform/codesign/proc_executable_path_source.h"

#include <unistd.h>

#include <vector>

namespace platform::codesign {

std::optional<std::string> ProcExecutablePathSource::executablePath() const {
  // readlink does not say whether it truncated: grow until the answer fits.
  for (std::size_t size = 256; size <= 64 * 1024; size *= 2) {
    std::vector<char> buffer(size);
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
  }
  return std::nullopt;
}

}  // namespace platform::codesign
