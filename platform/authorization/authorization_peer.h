#pragma once

#include <cstdint>

namespace platform::authorization {

// The process on the other end of one connection, as the kernel reports it
// when the connection is admitted (SO_PEERCRED / pidfd and /proc), never as
// the client states it. polkit decides for this process: pid and start time
// name it, so a pid reused by another program is refused, and the uid is the
// user the decision is made for (polkit trusts the uid a root caller passes).
// Built only with all three values, so a forgotten field cannot mean root.
struct AuthorizationPeer {
  AuthorizationPeer(std::uint32_t processId, std::uint64_t processStartTime, std::uint32_t userId)
      : pid(processId), startTime(processStartTime), uid(userId) {}

  std::uint32_t pid;
  // Field 22 of /proc/<pid>/stat: clock ticks from boot to the process's start.
  std::uint64_t startTime;
  std::uint32_t uid;
};

}  // namespace platform::authorization
