#pragma once

#include "platform/authorization/system_bus.h"

namespace platform::authorization {

// System-bus connections kept open between polkit checks. Opening one costs
// the bus's authentication and Hello round trips, about as long as a check
// itself. A check borrows a connection that no other check uses meanwhile
// (an idle one, or a new one when none is idle), so checks on several threads
// still run side by side; a connection that the bus closed is never lent out.
class BorrowedSystemBus {
 public:
  // Throws protocol::PlatformError when a new connection cannot be opened.
  BorrowedSystemBus();
  // Gives the connection back for the next check.
  ~BorrowedSystemBus();
  BorrowedSystemBus(const BorrowedSystemBus&) = delete;
  BorrowedSystemBus& operator=(const BorrowedSystemBus&) = delete;

  sd_bus* get() const { return bus_.get(); }

 private:
  SystemBus bus_;
};

}  // namespace platform::authorization
