#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "helper/authorization_services.h"
#include "platform/authorization/authorization_peer.h"

namespace platform::authorization {

// The platform's authorization calls, answered by polkit for one connection's
// verified peer. The external form carries no authority here: it is kept
// unchanged, and polkit decides for the peer process. Construct one per
// connection from what the kernel reported for the peer.
class PolkitAuthorizationServices final : public helper::AuthorizationServices {
 public:
  explicit PolkitAuthorizationServices(AuthorizationPeer peer);
  ~PolkitAuthorizationServices() override;

  PolkitAuthorizationServices(const PolkitAuthorizationServices&) = delete;
  PolkitAuthorizationServices& operator=(const PolkitAuthorizationServices&) = delete;

  // errAuthorizationInvalidPointer when authorization is null.
  helper::AuthorizationStatus createFromExternalForm(const helper::AuthorizationExternalForm& form,
                                                     helper::AuthorizationRef* authorization) override;
  // errAuthorizationInvalidRef for a reference this object did not make or
  // already freed, errAuthorizationInvalidSet for a missing or empty right
  // name, errAuthorizationInvalidFlags for flags other than interaction
  // allowed and extend rights; otherwise polkit's answer.
  helper::AuthorizationStatus copyRights(helper::AuthorizationRef authorization, const char* rightName,
                                         std::uint32_t flags) override;
  // errAuthorizationInvalidRef for a reference this object did not make or
  // already freed; the flags change nothing.
  helper::AuthorizationStatus free(helper::AuthorizationRef authorization, std::uint32_t flags) override;

 private:
  struct Authorization;
  using Authorizations = std::vector<std::unique_ptr<Authorization>>;

  // The caller holds mutex_.
  Authorizations::const_iterator findLive(helper::AuthorizationRef authorization) const;
  bool isLive(helper::AuthorizationRef authorization) const;

  const AuthorizationPeer peer_;
  mutable std::mutex mutex_;
  Authorizations liveAuthorizations_;
};

}  // namespace platform::authorization
