#include "client/tool/failure_message.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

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

// Whether a socket listens at path: /proc/net/unix lists the bound sockets
// of this network namespace, a listening one with the flag __SO_ACCEPTCON
// (00010000). Unknown (no table to read): true.
bool socketListensAt(const std::string& path) {
  std::ifstream table("/proc/net/unix");
  if (!table) return true;
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string number, references, protocol, flags, type, state, inode, boundPath;
    fields >> number >> references >> protocol >> flags >> type >> state >> inode >> boundPath;
    if (boundPath == path && flags == "00010000") return true;
  }
  return false;
}

// Whether, after a refusal, the socket has stopped: systemd stops it, as the
// unit has it do when the helper does not pass its signature check, and the
// waiting connection is reset while the stop is under way. The listening
// socket goes within milliseconds (its file a moment later still); a running
// helper's socket stays, which costs a refused program this wait.
bool socketStopped(const Destination& destination) {
  constexpr int kLooks = 50;
  constexpr auto kBetweenLooks = std::chrono::milliseconds(10);
  for (int look = 0; look < kLooks; ++look) {
    if (!socketListensAt(destination.socketPath)) return true;
    std::this_thread::sleep_for(kBetweenLooks);
  }
  return false;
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
    case Reason::canceled:
      break;
  }
  return error.what();
}

}  // namespace client
