#pragma once

#include <sys/types.h>

#include <cstdint>

#include "platform/authorization/authorization_peer.h"

namespace authorization_tests {

inline constexpr uid_t kNobodyUid = 65534;
inline constexpr gid_t kNobodyGid = 65534;

// A child process that runs as an unprivileged user and waits until it is
// told to end: the connection peer whose authorization polkit decides.
class PeerProcess {
 public:
  // Returns once the child runs as nobody. Throws std::runtime_error.
  PeerProcess();
  ~PeerProcess();

  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // What the transport would report for it: pid, start time and real uid.
  platform::authorization::AuthorizationPeer peer() const;
  // Its pidfd, readable once it has ended.
  int processHandle() const { return pidfd_; }
  // Lets the child exit and reaps it, so that its pid names no process.
  void end();

 private:
  pid_t pid_ = -1;
  int releaseFd_ = -1;
  int pidfd_ = -1;
  std::uint64_t startTime_ = 0;
};

}  // namespace authorization_tests
