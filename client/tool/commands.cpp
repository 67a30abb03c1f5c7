/*
 * Builds the closures that carry out one command each on a connection opened later. Each closure
 * owns its request data, because it runs after parsing has finished and its locals are gone.
 * Queries print their value and return success, while changing commands leave both the printing
 * and the exit status to reportOutcome. Exceptions from the connection pass through to the caller.
 */
#include "client/tool/commands.h"

#include <cstdio>
#include <iostream>
#include <utility>

#include "client/tool/exit_status.h"
#include "client/tool/outcome_report.h"

namespace client {
namespace {

using privileged_helper::Client;
using privileged_helper::OperationOutcome;

int report(const OperationOutcome& outcome) { return reportOutcome(outcome, std::cout, std::cerr); }

// Two lowercase digits for each byte, keeping leading zeros: the bytes 10 and 255 give "0aff".
std::string hex(const privileged_helper::Bytes& bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    // Two digits and the terminating null.
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

}  // namespace

Command versionCommand() {
  return [](Client& connection) {
    std::cout << connection.getVersion() << "\n";
    return kExitSuccess;
  };
}

Command identityCommand() {
  return [](Client& connection) {
    std::cout << hex(connection.getExecutableIdentity()) << "\n";
    return kExitSuccess;
  };
}

Command applyCommand(privileged_helper::DisplayOverrideRequest request) {
  return [request = std::move(request)](Client& connection) {
    return report(connection.applyDisplayOverrides(request));
  };
}

Command applyDocumentCommand(privileged_helper::Bytes requestJson) {
  return [requestJson = std::move(requestJson)](Client& connection) {
    return report(connection.applyDisplayOverrides(requestJson));
  };
}

Command removeProfilesCommand(std::vector<std::string> paths) {
  return [paths = std::move(paths)](Client& connection) { return report(connection.removeColorSyncProfiles(paths)); };
}

Command resetCommand(bool clearNVRAM) {
  return [clearNVRAM](Client& connection) {
    return report(connection.resetDisplayConfiguration(clearNVRAM ? 1 : 0));
  };
}

}  // namespace client
