#pragma once

#include <poll.h>

#include <array>

namespace platform::authorization {

// What shows that the caller a check is made for has gone: the admitted
// process's pidfd (readable once the process has ended) and the connection's
// socket (hung up once the peer closed its end). Both are borrowed from the
// connection, which owns them for longer than any check on it runs. -1: not
// watched.
struct CallerPresence {
  int processHandle = -1;
  int connectionSocket = -1;
};

// The descriptors of caller to poll alongside others; after the poll,
// hasGone() reads them.
std::array<pollfd, 2> presenceWatch(const CallerPresence& caller);
bool hasGone(const std::array<pollfd, 2>& watched);

// Whether caller has gone already, without waiting.
bool hasGone(const CallerPresence& caller);

}  // namespace platform::authorization
