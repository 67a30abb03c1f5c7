#include "client/tool/failure_message.h"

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

}  // namespace

std::string describeFailure(const privileged_helper::ClientError& error, const Destination& destination) {
  switch (error.reason()) {
    case Reason::unreachable:
      return unreachable(error, destination);
    case Reason::refused:
      return "the helper closed the connection without accepting this program.\n"
             "Most likely this program is not signed as the helper's client (helper-codesign verify shows "
             "its signature), or the helper is not installed correctly and could not start" +
             unitHint(destination, "journalctl -u", ".service") + ".";
    case Reason::disconnected:
      return "the helper closed the connection before it answered.\nThe helper stopped while it served the call" +
             unitHint(destination, "journalctl -u", ".service") + ".";
    case Reason::failed:
    case Reason::canceled:
      break;
  }
  return error.what();
}

}  // namespace client
