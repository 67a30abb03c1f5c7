#pragma once

#include <optional>
#include <string>

namespace helper {

// The path of the running executable as the system reports it (not made
// canonical); nothing when the system cannot tell.
class ExecutablePathSource {
 public:
  virtual ~ExecutablePathSource() = default;
  virtual std::optional<std::string> executablePath() const = 0;
};

}  // namespace helper
