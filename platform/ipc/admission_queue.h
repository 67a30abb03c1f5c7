#pragma once

#include <sys/types.h>

#include <functional>
#include <list>
#include <map>
#include <optional>

#include "platform/ipc/connection_slots.h"
#include "helper/file_descriptor.h"

namespace platform::ipc {

// Connections taken off the listening socket whose admission has not begun.
// Users take turns, so that one user's flood cannot keep another's
// connection waiting behind it; each user's connections keep their order.
// Used by the accept thread only.
class AdmissionQueue {
 public:
  struct Waiting {
    helper::FileDescriptor socket;
    ConnectionSlots::Place place;
  };

  void push(uid_t user, Waiting waiting);
  // The oldest connection of the first user in turn for whom mayStart holds;
  // that user's turn passes to the back. Nothing when no such user waits.
  std::optional<Waiting> next(const std::function<bool(uid_t)>& mayStart);
  // Closes the connections whose deadline came while they waited.
  void dropExpired();

 private:
  std::map<uid_t, std::list<Waiting>> waiting_;
  std::list<uid_t> turns_;  // users with waiting connections, next in turn first
};

}  // namespace platform::ipc
