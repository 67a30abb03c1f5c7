// privileged-helper-client: asks the privileged display helper to report or
// change the display configuration. Exit status: 0 success, 1 the helper
// refused or the operation failed, 2 usage, 3 the helper could not be reached.
#include <cstdio>
#include <cstring>
#include <exception>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/display_change_argument.h"
#include "client/file_contents.h"
#include "client/privileged_helper_client.h"
#include "platform/ipc/bus_names.h"

namespace {

constexpr int kExitFailureReply = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUnreachable = 3;

constexpr const char* kUsage =
    "usage: privileged-helper-client [--service NAME | --socket PATH] COMMAND\n"
    "commands:\n"
    "  version                      print the helper's protocol version\n"
    "  identity                     print the SHA-256 of the helper's executable (hex)\n"
    "  apply [--enable-display-resolution] VENDOR:PRODUCT[=PLIST]...\n"
    "                               install PLIST as the display's override, or remove\n"
    "                               the override when no PLIST is given\n"
    "  apply --json FILE            send the override request in FILE as it stands\n"
    "  remove-profiles PATH...      remove colour profiles\n"
    "  reset [--clear-nvram]        reset the display configuration\n"
    "NAME defaults to " HELPER_IDENTIFIER "; PATH to /run/NAME.sock.\n";

// Thrown for a malformed command line. It does not derive from std::exception, so only main's own
// handler for it matches, which adds the usage text and exits with 2.
struct UsageError {
  std::string message;
};

using Arguments = std::span<char*>;

// The value of option when it comes first.
std::optional<std::string> takeOption(Arguments& arguments, const char* option) {
  // Only the front argument is compared, so an option written after the command is not found here
  // and stays among the command's arguments.
  if (arguments.empty() || std::strcmp(arguments[0], option) != 0) return std::nullopt;
  if (arguments.size() < 2) throw UsageError{std::string(option) + " needs a value"};
  std::string value = arguments[1];
  // The span is the caller's own, so name and value are both consumed: "--socket P version" leaves
  // "version".
  arguments = arguments.subspan(2);
  return value;
}

// Consumes the flag only at the front; anywhere else it stays in the span, and the caller treats
// it as an ordinary argument.
bool takeFlag(Arguments& arguments, const char* flag) {
  if (arguments.empty() || std::strcmp(arguments[0], flag) != 0) return false;
  arguments = arguments.subspan(1);
  return true;
}

// Prints the helper's answer and gives the exit status for it. A refusal also goes to standard
// output, since it is an answer; standard error is left to the handlers in run and main.
int report(const client::OperationOutcome& outcome) {
  if (outcome.succeeded()) {
    std::cout << "Done.\n";
    return 0;
  }
  // Message and status are independent: a status of -60005 without a message prints "(no message)
  // (status -60005)".
  std::cout << (outcome.message ? *outcome.message : std::string("(no message)"));
  if (outcome.status != 0) std::cout << " (status " << outcome.status << ")";
  std::cout << "\n";
  return kExitFailureReply;
}

std::string hex(const helper::Bytes& bytes) {
  std::string text;
  for (const std::uint8_t byte : bytes) {
    // Two digits and the terminating null that snprintf writes; %02x keeps the leading zero, so
    // byte 10 becomes "0a".
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", byte);
    text += digits;
  }
  return text;
}

int apply(client::PrivilegedHelperClient& connection, Arguments arguments) {
  // Must be the first argument after apply, and excludes the other form: the file's contents are
  // passed on without being parsed here.
  if (takeFlag(arguments, "--json")) {
    if (arguments.size() != 1) throw UsageError{"apply --json takes one FILE"};
    return report(connection.applyDisplayOverrides(client::readFileContents(arguments[0])));
  }
  helper::PrivilegedDisplayOverrideRequest request;
  request.enableDisplayResolution = takeFlag(arguments, "--enable-display-resolution");
  // Every argument is parsed before the call, so one malformed change means that none is sent.
  for (const char* argument : arguments) {
    try {
      request.changes.push_back(client::parseDisplayChangeArgument(argument));
    } catch (const std::invalid_argument& error) {
      // Left as std::invalid_argument, it would reach main's general handler and exit with 1
      // instead of 2.
      throw UsageError{error.what()};
    }
  }
  return report(connection.applyDisplayOverrides(request));
}

int runCommand(client::PrivilegedHelperClient& connection, const std::string& command, Arguments arguments) {
  // A surplus argument makes the condition false, so "version x" falls through to the usage error
  // at the end.
  if (command == "version" && arguments.empty()) {
    std::cout << connection.getVersion() << "\n";
    return 0;
  }
  if (command == "identity" && arguments.empty()) {
    std::cout << hex(connection.getExecutableIdentity()) << "\n";
    return 0;
  }
  if (command == "apply") return apply(connection, arguments);
  if (command == "remove-profiles") {
    return report(connection.removeColorSyncProfiles(std::vector<std::string>(arguments.begin(), arguments.end())));
  }
  if (command == "reset") {
    const bool clearNVRAM = takeFlag(arguments, "--clear-nvram");
    if (!arguments.empty()) throw UsageError{"reset takes only --clear-nvram"};
    return report(connection.resetDisplayConfiguration(clearNVRAM ? 1 : 0));
  }
  throw UsageError{"unknown command or arguments: " + command};
}

// Connects before the command's name is examined, so an unknown command exits with 3 when the
// helper is unreachable and with 2 otherwise.
int run(Arguments arguments) {
  std::string socketPath = platform::ipc::serviceSocketPath(HELPER_IDENTIFIER);
  // At most one of the two options is taken; a second one would be read as the command.
  if (const auto service = takeOption(arguments, "--service")) {
    socketPath = platform::ipc::serviceSocketPath(*service);
  } else if (const auto path = takeOption(arguments, "--socket")) {
    socketPath = *path;
  }
  if (arguments.empty()) throw UsageError{"no command"};
  const std::string command = arguments[0];
  // Empty at first, so that the connection can be made inside the try block and still be there
  // after it.
  std::optional<client::PrivilegedHelperClient> connection;
  try {
    connection.emplace(client::PrivilegedHelperClient::connectToSocket(socketPath));
  } catch (const client::ClientError& error) {
    std::cerr << error.what() << "\n";
    return kExitUnreachable;
  }
  return runCommand(*connection, command, arguments.subspan(1));
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(Arguments(argv + 1, static_cast<std::size_t>(argc - 1)));
  } catch (const UsageError& error) {
    std::cerr << "privileged-helper-client: " << error.message << "\n" << kUsage;
    return kExitUsage;
  } catch (const client::ClientError& error) {
    std::cerr << error.what() << "\n";
    // Also reached when the connection was made but the command itself threw ClientError.
    return kExitUnreachable;
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return kExitFailureReply;
  }
}
