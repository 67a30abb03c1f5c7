#pragma once

#include <span>
#include <string>

#include "client/tool/commands.h"

namespace client {

// Where the tool connects. serviceName is empty when --socket named the
// socket itself.
struct Destination {
  std::string socketPath;
  std::string serviceName;
};

// What the command line asks for. Everything in it was checked, and every
// file it names was read, before any connection is made.
struct Invocation {
  enum class Action { runCommand, showUsage, showVersion };
  Action action = Action::runCommand;
  Destination destination;
  // The command changes the system, so polkit may ask for a password.
  bool needsAuthorization = false;
  // Whether a password may be asked for on the tool's terminal.
  bool askPassword = true;
  Command command;
};

// Throws UsageError for a wrong command line and UnusableFile for a file
// that cannot be read.
Invocation parseCommandLine(std::span<char* const> arguments);

// The texts that --help and --version print.
const char* usageText();
std::string versionText();

}  // namespace client
