/*
 * Turns the argument list into an Invocation by consuming a span from its front: general options
 * first, then --help or --version, then one command with its own arguments. The take functions
 * hold the caller's span by reference and shorten it on a match, while the parse functions work on
 * their own copy of the span. Commands are built here but not run. Files named by apply are read
 * along the way, so their errors surface during parsing.
 */
#include "client/tool/command_line.h"

#include <cstring>
#include <optional>
#include <utility>

#include <privileged-helper/version.h>

#include "client/tool/display_change_argument.h"
#include "client/tool/file_contents.h"
#include "client/tool/usage_error.h"
#include "protocol/unicode_text.h"
#include "protocol/bus_names.h"

namespace client {
namespace {

using Arguments = std::span<char* const>;

// HELPER_IDENTIFIER has to be a string literal, since it is joined to its neighbours at compile
// time. The statuses listed must agree with exit_status.h.
constexpr const char* kUsage =
    "usage: privileged-helper-client [--service NAME | --socket PATH] [--no-ask-password] COMMAND\n"
    "       privileged-helper-client --help | --version\n"
    "commands:\n"
    "  version                      print the helper's protocol version\n"
    "  identity                     print the SHA-256 of the helper's executable (hex)\n"
    "  apply [--enable-display-resolution] VENDOR:PRODUCT[=PLIST]...\n"
    "                               install PLIST as the display's override, or remove\n"
    "                               the override when no PLIST is given\n"
    "  apply --json FILE            send the override request in FILE as it stands\n"
    "  remove-profiles PATH...      remove colour profiles\n"
    "  reset [--clear-nvram]        reset the display configuration\n"
    "NAME defaults to " HELPER_IDENTIFIER "; PATH to /run/NAME.sock.\n"
    "A changing command run in a terminal asks for an administrator's password there\n"
    "when no authentication agent of the session does; --no-ask-password never asks.\n"
    "exit status:\n"
    "  0 done                       4 the authorization was denied\n"
    "  1 the operation failed       5 the authorization was canceled\n"
    "  2 usage, nothing was sent    6 no one could be asked for the password\n"
    "  3 no answer from the helper  7 polkit could not decide\n"
    "Failures are reported on standard error. See privileged-helper-client(1).\n";

// Looks only at the first argument and leaves the span untouched when that is something else, so
// callers can try one flag after another.
bool takeFlag(Arguments& arguments, const char* flag) {
  if (arguments.empty() || std::strcmp(arguments[0], flag) != 0) return false;
  arguments = arguments.subspan(1);
  return true;
}

// The value of option when it comes first.
std::optional<std::string> takeOption(Arguments& arguments, const char* option) {
  if (arguments.empty() || std::strcmp(arguments[0], option) != 0) return std::nullopt;
  // The argument after the option is its value whatever it looks like: "--service --socket" names
  // a service called "--socket".
  if (arguments.size() < 2) throw UsageError(std::string(option) + " needs a value");
  std::string value = arguments[1];
  arguments = arguments.subspan(2);
  return value;
}

Destination serviceDestination(const std::string& serviceName) {
  return {protocol::serviceSocketPath(serviceName), serviceName};
}

// The options before the command, in any order.
void takeGeneralOptions(Arguments& arguments, Invocation& invocation) {
  // Set first so that a later option replaces it as a whole. With "--service a --socket /s" the
  // last one wins, giving the path "/s" and an empty service name.
  invocation.destination = serviceDestination(HELPER_IDENTIFIER);
  for (;;) {
    if (const auto service = takeOption(arguments, "--service")) {
      invocation.destination = serviceDestination(*service);
    } else if (const auto path = takeOption(arguments, "--socket")) {
      invocation.destination = {*path, ""};
    } else if (takeFlag(arguments, "--no-ask-password")) {
      invocation.askPassword = false;
    } else {
      return;
    }
  }
}

// Every command but the two queries counts as changing, so a new read-only command must be named
// here, or its user may be asked for a password. An unknown name does not get this far, because
// parseCommand throws on it first.
bool changesTheSystem(const std::string& command) { return command != "version" && command != "identity"; }

void expectNoMore(Arguments arguments, const std::string& command) {
  if (!arguments.empty()) throw UsageError(command + " does not take \"" + arguments[0] + "\"");
}

Command parseApply(Arguments arguments) {
  if (takeFlag(arguments, "--json")) {
    // Exactly one argument may follow --json, so a document cannot be combined with displays on
    // the same command line.
    if (arguments.size() != 1) throw UsageError("apply --json takes one FILE");
    return applyDocumentCommand(readFileContents(arguments[0]));
  }
  privileged_helper::DisplayOverrideRequest request;
  // Recognised only ahead of the displays. Placed after one, it is parsed as a display change and
  // rejected for having no colon.
  request.enableDisplayResolution = takeFlag(arguments, "--enable-display-resolution");
  for (const char* argument : arguments) request.changes.push_back(parseDisplayChangeArgument(argument));
  // A request without a change would only ask for a password to do nothing.
  if (request.changes.empty() && !request.enableDisplayResolution) {
    throw UsageError("apply needs a VENDOR:PRODUCT[=PLIST] or --enable-display-resolution");
  }
  return applyCommand(std::move(request));
}

Command parseRemoveProfiles(Arguments arguments) {
  if (arguments.empty()) throw UsageError("remove-profiles needs a PATH");
  std::vector<std::string> paths(arguments.begin(), arguments.end());
  for (const std::string& path : paths) {
    // All paths are checked before the command is built, so one bad path stops the whole request.
    if (!protocol::isValidUTF8(path)) throw UsageError("the profile path \"" + path + "\" is not valid UTF-8");
  }
  return removeProfilesCommand(std::move(paths));
}

Command parseCommand(const std::string& command, Arguments arguments) {
  if (command == "version") {
    expectNoMore(arguments, command);
    return versionCommand();
  }
  if (command == "identity") {
    expectNoMore(arguments, command);
    return identityCommand();
  }
  if (command == "apply") return parseApply(arguments);
  if (command == "remove-profiles") return parseRemoveProfiles(arguments);
  if (command == "reset") {
    const bool clearNVRAM = takeFlag(arguments, "--clear-nvram");
    expectNoMore(arguments, command);
    return resetCommand(clearNVRAM);
  }
  throw UsageError("unknown command \"" + command + "\"");
}

}  // namespace

Invocation parseCommandLine(Arguments arguments) {
  Invocation invocation;
  takeGeneralOptions(arguments, invocation);
  // Recognised only between the general options and the command: "version --help" is rejected by
  // expectNoMore. Whatever follows --help here is ignored.
  if (takeFlag(arguments, "--help") || takeFlag(arguments, "-h")) {
    invocation.action = Invocation::Action::showUsage;
    return invocation;
  }
  if (takeFlag(arguments, "--version")) {
    invocation.action = Invocation::Action::showVersion;
    return invocation;
  }
  if (arguments.empty()) throw UsageError("no command");
  invocation.command = parseCommand(arguments[0], arguments.subspan(1));
  invocation.needsAuthorization = changesTheSystem(arguments[0]);
  return invocation;
}

const char* usageText() { return kUsage; }

std::string versionText() {
  using namespace privileged_helper;
  // Starting from a std::string makes each + below a concatenation; two plain literals or pointers
  // could not be added.
  return std::string("privileged-helper-client ") + kPackageVersion + "\nprotocol version " +
         std::to_string(kProtocolVersion) + "\nlibprivileged-helper-client.so." + std::to_string(kLibrarySoversion) +
         " (" + kLibraryVersion + ")\n";
}

}  // namespace client
