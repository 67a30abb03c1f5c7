#include "platform/authorization/polkit_authorization_services.h"

#include <algorithm>

namespace platform::authorization {

// The form is stored but not read here; what identifies a record is its address.
struct PolkitAuthorizationServices::Authorization {
  helper::AuthorizationExternalForm form;
};

namespace {

constexpr std::uint32_t kUnderstoodCopyFlags =
    helper::kAuthorizationFlagInteractionAllowed | helper::kAuthorizationFlagExtendRights;

// A reference is the address of its record; it is only compared, never
// followed, so a stale or foreign reference is harmless.
template <typename Record>
helper::AuthorizationRef referenceTo(const std::unique_ptr<Record>& record) {
  return reinterpret_cast<helper::AuthorizationRef>(record.get());
}

std::uint32_t polkitFlagsFor(std::uint32_t authorizationFlags) {
  return (authorizationFlags & helper::kAuthorizationFlagInteractionAllowed) != 0 ? kPolkitAllowUserInteraction
                                                                                  : kPolkitCheckNoFlags;
}

}  // namespace

PolkitAuthorizationServices::PolkitAuthorizationServices(AuthorizationPeer peer, CallerPresence caller,
                                                         std::chrono::milliseconds checkBound)
    : peer_(peer), caller_(caller), checkBound_(checkBound) {}

// Defined here because destroying the list needs the complete Authorization type, which the header
// only declares. Records not yet freed go with it.
PolkitAuthorizationServices::~PolkitAuthorizationServices() = default;

protocol::AuthorizationStatus PolkitAuthorizationServices::createFromExternalForm(
    const helper::AuthorizationExternalForm& form, helper::AuthorizationRef* authorization) {
  if (authorization == nullptr) {
    return protocol::errAuthorizationInvalidPointer;
  }
  auto created = std::make_unique<Authorization>(Authorization{form});
  const std::lock_guard lock(mutex_);
  *authorization = referenceTo(created);
  // Moving the pointer, or the list growing later, leaves the record where it is, so the reference
  // handed out stays valid.
  liveAuthorizations_.push_back(std::move(created));
  return protocol::errAuthorizationSuccess;
}

protocol::AuthorizationStatus PolkitAuthorizationServices::copyRights(helper::AuthorizationRef authorization,
                                                                      const char* rightName,
                                                                      helper::AuthorizationEnvironment environment,
                                                                      std::uint32_t flags) {
  // The lock is released again before polkit is asked, so a check that waits minutes for a
  // password does not block creating or freeing references. A free during the check does not
  // disturb it, as the record is not used again.
  if (!isLive(authorization)) {
    return protocol::errAuthorizationInvalidRef;
  }
  if (rightName == nullptr || *rightName == '\0') {
    return protocol::errAuthorizationInvalidSet;
  }
  if ((flags & ~kUnderstoodCopyFlags) != 0) {
    return protocol::errAuthorizationInvalidFlags;
  }
  return checkPolkitAuthorization({peer_, caller_, rightName, environment, polkitFlagsFor(flags), checkBound_});
}

protocol::AuthorizationStatus PolkitAuthorizationServices::free(helper::AuthorizationRef authorization, std::uint32_t) {
  // Held from the search to the erase, since a change to the list in between could invalidate the
  // iterator.
  const std::lock_guard lock(mutex_);
  const auto found = findLive(authorization);
  if (found == liveAuthorizations_.end()) {
    return protocol::errAuthorizationInvalidRef;
  }
  liveAuthorizations_.erase(found);
  return protocol::errAuthorizationSuccess;
}

PolkitAuthorizationServices::Authorizations::const_iterator PolkitAuthorizationServices::findLive(
    helper::AuthorizationRef authorization) const {
  return std::find_if(liveAuthorizations_.begin(), liveAuthorizations_.end(),
                      [authorization](const auto& live) { return referenceTo(live) == authorization; });
}

// Takes the mutex itself, so it must not be called with the mutex held; free uses findLive for
// that reason.
bool PolkitAuthorizationServices::isLive(helper::AuthorizationRef authorization) const {
  const std::lock_guard lock(mutex_);
  return findLive(authorization) != liveAuthorizations_.end();
}

}  // namespace platform::authorization
