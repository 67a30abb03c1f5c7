#include "client/tool/failure_message.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace client {
namespace {

using Reason = privileged_helper::ClientError::Reason;

// " (COMMAND NAME.SUFFIX)" when the destination is a named service, else "".
std::string unitHint(const Destination& destination, const std::string& command, const char* suffix) {
  if (destination.serviceName.empty()) return "";
  return " (" + command + " " + destination.serviceName + suffix + ")";
}

std::string unreachable(const privileged_helper::ClientError& error, const Destination& destination) {
  std::string text =
      "cannot reach the helper at " + destination.socketPath + ": " + std::strerror(error.errorNumber()) + ".";
  if (error.errorNumber() == ENOENT || error.errorNumber() == ECONNREFUSED) {
    text += "\nThe helper is not installed, or its socket is not enabled" +
            unitHint(destination, "systemctl enable --now", ".socket") + ".";
  }
  return text;
}

// A refusal after which nothing is left at the socket's path: systemd
// stopped the socket (its file goes with it), which the unit has it do when
// the helper does not pass its signature check.
bool socketStopped(const Destination& destination) {
  struct stat status {};
  return ::lstat(destination.socketPath.c_str(), &status) != 0 && errno == ENOENT;
}

}  // namespace

std::string describeFailure(const privileged_helper::ClientError& error, const Destination& destination) {
  switch (error.reason()) {
    case Reason::unreachable:
      return unreachable(error, destination);
    case Reason::refused:
      if (socketStopped(destination)) {
        return "the helper could not start, and its socket has stopped.\nMost likely the helper is not signed, or "
               "was changed after it was signed" +
               unitHint(destination, "systemctl status", ".service") + ".";
      }
      return "the helper closed the connection without accepting this program.\n"
             "Most likely this program is not signed as the helper's client (helper-codesign verify shows "
             "its signature), or the helper is not installed correctly and could not start" +
             unitHint(destination, "journalctl -u", ".service") + ".";
    case Reason::disconnected:
      return "the helper closed the connection before it answered.\nThe helper stopped while it served the call" +
             unitHint(destination, "journalctl -u", ".service") + ".";
    case Reason::failed:
      break;
  }
  return error.what();
}

}  // namespace client
