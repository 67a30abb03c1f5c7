/*
 * Sends one method call and drives its bus connection by hand until the reply arrives, the caller
 * goes or the time bound runs out. The constructor registers a callback that stores the reply in
 * the object; wait() then alternates between letting the bus process messages and polling its
 * descriptor beside the two that show the caller's presence. The callback gets a plain pointer to
 * the object, so the object must stay at one address while the call is pending.
 */
#include "platform/authorization/awaited_reply.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>

#include "protocol/platform_error.h"

namespace platform::authorization {
namespace {

// The clock of sd-bus's own deadlines.
std::uint64_t monotonicMicroseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(now.tv_nsec) / 1'000u;
}

// Milliseconds from now until deadline or the bus's own next deadline,
// whichever is first; rounded up, so that a wait never ends just short of it.
int millisecondsUntil(std::uint64_t deadline, sd_bus* bus, std::uint64_t now) {
  // Stays at the maximum when the bus has no deadline of its own, so the smaller of the two is
  // then the caller's.
  std::uint64_t busDeadline = std::numeric_limits<std::uint64_t>::max();
  if (sd_bus_get_timeout(bus, &busDeadline) > 0) {
    deadline = std::min(deadline, busDeadline);
  }
  if (deadline <= now) return 0;
  // With 1500 microseconds left this gives 2499 / 1000 = 2 ms; plain division would give 1 and
  // wake the loop early.
  const std::uint64_t milliseconds = (deadline - now + 999u) / 1000u;
  return static_cast<int>(std::min<std::uint64_t>(milliseconds, std::numeric_limits<int>::max()));
}

}  // namespace

AwaitedReply::AwaitedReply(sd_bus* bus, const BusMessage& call) : bus_(bus) {
  sd_bus_slot* slot = nullptr;
  // No timeout of the library's own: wait() applies the bound.
  throwOnBusFailure(sd_bus_call_async(bus, &slot, call.get(), keepReply, this, UINT64_MAX), "sending a call");
  slot_.reset(slot);
}

int AwaitedReply::keepReply(sd_bus_message* reply, void* self, sd_bus_error*) {
  // The bus drops its own reference after the callback, so one more is taken to keep the reply
  // readable afterwards.
  static_cast<AwaitedReply*>(self)->reply_.reset(sd_bus_message_ref(reply));
  return 1;
}

bool AwaitedReply::processUntilAnswered() {
  int processed = 0;
  while (!reply_ && (processed = sd_bus_process(bus_, nullptr)) > 0) {
  }
  if (!reply_) throwOnBusFailure(processed, "waiting for an answer on the bus");
  return reply_ != nullptr;
}

AwaitedReply::End AwaitedReply::wait(const CallerPresence& caller, std::chrono::milliseconds bound) {
  const std::uint64_t deadline =
      monotonicMicroseconds() + static_cast<std::uint64_t>(std::chrono::microseconds(bound).count());
  std::array<pollfd, 2> presence = presenceWatch(caller);
  for (;;) {
    // Messages the bus has already read no longer make its descriptor readable, so they are
    // handled before each poll.
    if (processUntilAnswered()) return End::answered;
    if (hasGone(presence)) return End::callerGone;
    const std::uint64_t now = monotonicMicroseconds();
    if (now >= deadline) return End::boundPassed;

    const int busEvents = sd_bus_get_events(bus_);
    throwOnBusFailure(busEvents, "waiting for an answer on the bus");
    pollfd watched[] = {{sd_bus_get_fd(bus_), static_cast<short>(busEvents), 0}, presence[0], presence[1]};
    if (::poll(watched, std::size(watched), millisecondsUntil(deadline, bus_, now)) < 0 && errno != EINTR) {
      throw protocol::PlatformError::fromErrno("waiting for an answer on the bus", errno);
    }
    presence = {watched[1], watched[2]};
  }
}

}  // namespace platform::authorization
