#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <memory>

#include "platform/authorization/caller_presence.h"
#include "platform/authorization/system_bus.h"

namespace platform::authorization {

// The reply to one method call on a bus connection, awaited for a bounded
// time while watching that the caller the call is made for is still there.
class AwaitedReply {
 public:
  enum class End {
    answered,     // reply() holds the method's return or error
    callerGone,   // the caller went before the answer came
    boundPassed,  // no answer within the bound
  };

  // Sends call on bus. Throws protocol::PlatformError.
  AwaitedReply(sd_bus* bus, const BusMessage& call);
  // Forgets the call: a reply that still comes is dropped.
  ~AwaitedReply() = default;
  AwaitedReply(const AwaitedReply&) = delete;
  AwaitedReply& operator=(const AwaitedReply&) = delete;

  // Handles the bus until the reply has come, caller has gone or bound has
  // passed, whichever is first; an answer that has come wins over the rest.
  // Throws protocol::PlatformError when the bus fails.
  End wait(const CallerPresence& caller, std::chrono::milliseconds bound);
  sd_bus_message* reply() const { return reply_.get(); }

 private:
  struct SlotUnref {
    void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
  };

  static int keepReply(sd_bus_message* reply, void* self, sd_bus_error* error);
  // Lets the bus handle everything it has read; true once the reply is in.
  bool processUntilAnswered();

  sd_bus* const bus_;
  BusMessage reply_;
  std::unique_ptr<sd_bus_slot, SlotUnref> slot_;
};

}  // namespace platform::authorization
