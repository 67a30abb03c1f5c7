/*
 * Connects the code-signing check with the connection layer. Admission tests the process behind a
 * socket against a requirement and, if it passes, yields a peer object that receives its bytes and
 * supplies its authorization services. Both rest on the one identity recorded at admission, so
 * they concern the same process.
 */
#include "platform/ipc/signed_peer_admission.h"

#include <utility>
#include <variant>

#include "platform/authorization/polkit_authorization_services.h"
#include "platform/codesign/message_sender.h"
#include "platform/codesign/peer_admission.h"

namespace platform::ipc {
namespace {

class SignedPeer final : public AdmittedPeer {
 public:
  // socketFd is the connection's: the connection that owns this peer owns
  // the socket too, and serves every call (and so every check) before it
  // closes it.
  SignedPeer(codesign::AdmittedPeer peer, int socketFd)
      : peer_(std::move(peer)),
        authority_(authorization::AuthorizationPeer(static_cast<std::uint32_t>(peer_.pid), peer_.startTime,
                                                    static_cast<std::uint32_t>(peer_.uid)),
                   authorization::CallerPresence{peer_.pidfd.get(), socketFd}) {}

  // A count of 0 is handed on as it is; any outcome other than received bytes becomes no value,
  // which the relay treats as a refusal.
  std::optional<std::size_t> receive(int socketFd, std::span<std::byte> buffer) override {
    const codesign::ReceiveResult result = codesign::receiveFromAdmittedPeer(socketFd, peer_, buffer);
    if (const auto* received = std::get_if<codesign::ReceivedBytes>(&result)) {
      return received->count;
    }
    return std::nullopt;
  }

  int processHandle() const override { return peer_.pidfd.get(); }

  helper::AuthorizationServices& authority() override { return authority_; }

 private:
  // Must be declared before authority_, which is built from this member's pid, start time, user
  // and process handle.
  const codesign::AdmittedPeer peer_;
  authorization::PolkitAuthorizationServices authority_;
};

}  // namespace

std::unique_ptr<AdmittedPeer> SignedPeerAdmission::admit(int socketFd, const std::string& requirement) {
  // Requested before the check, since the peer may already be sending while it runs.
  codesign::requestSenderCredentials(socketFd);
  codesign::PeerAdmission admission = codesign::admitPeer(socketFd, requirement);
  if (auto* peer = std::get_if<codesign::AdmittedPeer>(&admission)) {
    return std::make_unique<SignedPeer>(std::move(*peer), socketFd);
  }
  return nullptr;
}

}  // namespace platform::ipc
