#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "helper/authorization_services.h"
#include "platform/authorization/authorization_peer.h"
#include "platform/authorization/caller_presence.h"
#include "platform/authorization/polkit_authority.h"

namespace platform::authorization {

// The platform's authorization calls, answered by polkit for one connection's
// verified peer. The external form carries no authority here: it is kept
// unchanged, and polkit decides for the peer process. Construct one per
// connection from what the kernel reported for the peer, with what shows
// that the peer has gone (a check it no longer waits for is withdrawn at
// once). checkBound is how long a check waits for polkit's answer; tests
// shorten it.
class PolkitAuthorizationServices final : public helper::AuthorizationServices {
 public:
  PolkitAuthorizationServices(AuthorizationPeer peer, CallerPresence caller,
                              std::chrono::milliseconds checkBound = kPolkitCheckTimeout);
  ~PolkitAuthorizationServices() override;

  PolkitAuthorizationServices(const PolkitAuthorizationServices&) = delete;
  PolkitAuthorizationServices& operator=(const PolkitAuthorizationServices&) = delete;

  // errAuthorizationInvalidPointer when authorization is null.
  protocol::AuthorizationStatus createFromExternalForm(const helper::AuthorizationExternalForm& form,
                                                       helper::AuthorizationRef* authorization) override;
  // errAuthorizationInvalidRef for a reference this object did not make or
  // already freed, errAuthorizationInvalidSet for a missing or empty right
  // name, errAuthorizationInvalidFlags for flags other than interaction
  // allowed and extend rights; otherwise polkit's answer, asked with the
  // environment's items as the check's details.
  protocol::AuthorizationStatus copyRights(helper::AuthorizationRef authorization, const char* rightName,
                                           helper::AuthorizationEnvironment environment, std::uint32_t flags) override;
  // errAuthorizationInvalidRef for a reference this object did not make or
  // already freed; the flags change nothing.
  protocol::AuthorizationStatus free(helper::AuthorizationRef authorization, std::uint32_t flags) override;
  std::uint32_t subjectUserId() const override { return peer_.uid; }

 private:
  struct Authorization;
  using Authorizations = std::vector<std::unique_ptr<Authorization>>;

  // The caller holds mutex_.
  Authorizations::const_iterator findLive(helper::AuthorizationRef authorization) const;
  bool isLive(helper::AuthorizationRef authorization) const;

  const AuthorizationPeer peer_;
  const CallerPresence caller_;
  const std::chrono::milliseconds checkBound_;
  mutable std::mutex mutex_;
  Authorizations liveAuthorizations_;
};

}  // namespace platform::authorization
