#pragma once

#include <string_view>

#include "helper/authorization_services.h"

namespace platform::authorization {

// What polkit's CheckAuthorization answered, reduced to what decides a status.
struct PolkitAuthorizationResult {
  bool isAuthorized;
  bool isChallenge;
  // The details carried a non-empty "polkit.dismissed": the person closed the
  // authentication dialog.
  bool dismissed;
};

// Granted 0; dismissed errAuthorizationCanceled; a challenge that could not be
// put to anyone errAuthorizationInteractionNotAllowed; any other refusal
// errAuthorizationDenied.
protocol::AuthorizationStatus statusForPolkitResult(const PolkitAuthorizationResult& result);

// The status for a check that ended in a D-Bus error: a cancelled check is
// errAuthorizationCanceled, everything else (polkit unreachable, unknown
// action, a subject that is gone, a timeout) errAuthorizationInternal.
protocol::AuthorizationStatus statusForPolkitError(std::string_view errorName);

}  // namespace platform::authorization
