#pragma once

#include "platform/ipc/admitted_peer.h"

namespace platform::ipc {

// Admits a peer when the code of the connecting process satisfies the
// requirement against the system's code-signing anchors; every message must
// then come from that very process, and authorization is asked of polkit
// for it.
class SignedPeerAdmission final : public PeerAdmission {
 public:
  std::unique_ptr<AdmittedPeer> admit(int socketFd, const std::string& requirement) override;
};

}  // namespace platform::ipc
