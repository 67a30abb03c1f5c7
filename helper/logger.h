#pragma once

#include <string_view>

namespace helper {

// The one logger: subsystem helperIdentifier, category "PrivilegedHelper".
class Logger {
 public:
  virtual ~Logger() = default;
  virtual void info(std::string_view message) = 0;
};

}  // namespace helper
