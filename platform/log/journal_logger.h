#pragma once

#include <string>

#include "helper/logger.h"

namespace platform::log {

// Writes to the systemd journal as SYSLOG_IDENTIFIER=subsystem with the
// category in a field of its own. A journal that cannot be reached loses the
// line; it never stops the caller.
class JournalLogger final : public helper::Logger {
 public:
  JournalLogger(std::string subsystem, std::string category);

  void info(std::string_view message) override;

 private:
  const std::string identifierField_;
  const std::string categoryField_;
};

}  // namespace platform::log
