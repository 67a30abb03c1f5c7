#pragma once

#include <functional>

namespace privileged_helper {

// Runs `connect` (which returns 0 or more, or a negative errno) again while
// it fails with -EAGAIN, the helper's listening socket having a full
// backlog, for at most a short bounded time (2 s), pausing 1 ms between
// attempts: the helper takes connections off its socket as they come, so a
// place opens soon even while a flood fills it. Returns the last result.
int retryWhileBacklogIsFull(const std::function<int()>& connect);

}  // namespace privileged_helper
