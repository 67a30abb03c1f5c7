#include "platform/authorization/caller_presence.h"

namespace platform::authorization {

std::array<pollfd, 2> presenceWatch(const CallerPresence& caller) {
  // A peer that shut down only its sending side has left the conversation
  // too: the transport ends such a connection.
  return {pollfd{caller.processHandle, POLLIN, 0}, pollfd{caller.connectionSocket, POLLRDHUP, 0}};
}

bool hasGone(const std::array<pollfd, 2>& watched) {
  return watched[0].revents != 0 || watched[1].revents != 0;
}

bool hasGone(const CallerPresence& caller) {
  std::array<pollfd, 2> watched = presenceWatch(caller);
  return ::poll(watched.data(), watched.size(), 0) > 0 && hasGone(watched);
}

}  // namespace platform::authorization
