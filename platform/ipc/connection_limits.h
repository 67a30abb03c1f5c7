#pragma once

#include <chrono>
#include <cstddef>

namespace platform::ipc {

// What the listener lets peers hold at once (docs/TRANSPORT.md, "Limits").
// A connection holds its place from accept until its thread ends.
struct ConnectionLimits {
  // Connections whose peer is being admitted. Further connections wait in
  // the listener's queue, which starts them round robin by user.
  std::size_t admissions = 16;
  // Admissions of one user (as the kernel reports the peer) at once, so
  // that one user's flood leaves the other admissions to other users.
  std::size_t admissionsPerUser = 4;
  // Connections of one user (as the kernel reports the peer), waiting for
  // admission, in admission and served. Further connections of that user are
  // closed at once.
  std::size_t connectionsPerUser = 64;
  // Connections in admission and served, all users together; lowered further
  // when the descriptor limit allows fewer (descriptor_budget.h). Further
  // connections are closed at once.
  std::size_t connections = 128;
  // A peer not admitted this long after it was taken off the socket (waiting
  // or in admission) is refused, and stops holding off the idle exit.
  std::chrono::milliseconds admissionDeadline{10000};
};

}  // namespace platform::ipc
