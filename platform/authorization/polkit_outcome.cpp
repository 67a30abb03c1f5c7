/*
 * Maps polkit's answer, or the name of the D-Bus error that replaced it, to one authorization
 * status without keeping any state.
 */
#include "platform/authorization/polkit_outcome.h"

namespace platform::authorization {

namespace {
constexpr std::string_view kPolkitCancelledError = "org.freedesktop.PolicyKit1.Error.Cancelled";
}  // namespace

protocol::AuthorizationStatus statusForPolkitResult(const PolkitAuthorizationResult& result) {
  if (result.isAuthorized) {
    return protocol::errAuthorizationSuccess;
  }
  // Tested before isChallenge, so a reply with both set counts as canceled and not as interaction
  // not allowed.
  if (result.dismissed) {
    return protocol::errAuthorizationCanceled;
  }
  if (result.isChallenge) {
    return protocol::errAuthorizationInteractionNotAllowed;
  }
  return protocol::errAuthorizationDenied;
}

protocol::AuthorizationStatus statusForPolkitError(std::string_view errorName) {
  return errorName == kPolkitCancelledError ? protocol::errAuthorizationCanceled : protocol::errAuthorizationInternal;
}

}  // namespace platform::authorization
