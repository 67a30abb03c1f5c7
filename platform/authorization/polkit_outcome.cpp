#include "platform/authorization/polkit_outcome.h"

namespace platform::authorization {

namespace {
constexpr std::string_view kPolkitCancelledError = "org.freedesktop.PolicyKit1.Error.Cancelled";
}  // namespace

helper::AuthorizationStatus statusForPolkitResult(const PolkitAuthorizationResult& result) {
  if (result.isAuthorized) {
    return helper::errAuthorizationSuccess;
  }
  if (result.dismissed) {
    return helper::errAuthorizationCanceled;
  }
  if (result.isChallenge) {
    return helper::errAuthorizationInteractionNotAllowed;
  }
  return helper::errAuthorizationDenied;
}

helper::AuthorizationStatus statusForPolkitError(std::string_view errorName) {
  return errorName == kPolkitCancelledError ? helper::errAuthorizationCanceled : helper::errAuthorizationInternal;
}

}  // namespace platform::authorization
