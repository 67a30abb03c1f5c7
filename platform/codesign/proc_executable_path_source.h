#pragma once

#include "helper/executable_path.h"

namespace platform::codesign {

// The running executable's path as the kernel reports it through
// /proc/self/exe: no symbolic link resolved beyond that, nothing made
// canonical.
class ProcExecutablePathSource : public helper::ExecutablePathSource {
 public:
  std::optional<std::string> executablePath() const override;
};

}  // namespace platform::codesign
