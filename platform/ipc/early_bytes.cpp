#include "platform/ipc/early_bytes.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>
#include <limits>
#include <vector>

#include "platform/ipc/inbound_stream.h"

namespace platform::ipc {

// A socket that cannot say is taken to hold the most it could, so that none
// of what it holds passes for late.
std::uint64_t queuedBytes(int socket) {
  int queued = 0;
  if (::ioctl(socket, SIOCINQ, &queued) != 0 || queued < 0) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(queued);
}

// A look may stop short where the sender changes; the relay refuses a foreign
// sender's bytes anyway.
bool mayComeBeforeTheAnswer(int socket, std::uint64_t count) {
  if (count > kMaximumAuthenticationLength) {
    return false;
  }
  std::vector<std::byte> early(static_cast<std::size_t>(count));
  const ssize_t seen = ::recv(socket, early.data(), early.size(), MSG_PEEK | MSG_DONTWAIT);
  if (seen < 0) {
    return count == 0;
  }
  early.resize(static_cast<std::size_t>(seen));
  return InboundStream(count).follow(early);
}

}  // namespace platform::ipc
