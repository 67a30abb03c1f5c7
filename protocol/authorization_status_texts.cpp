#include "protocol/authorization_status_texts.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "protocol/authorization_status.h"

namespace platform::authorization {

namespace {

struct StatusText {
  helper::AuthorizationStatus status;
  std::string_view text;
};

constexpr std::array kStatusTexts{
    StatusText{helper::errAuthorizationInvalidSet, "The set of authorization rights is invalid."},
    StatusText{helper::errAuthorizationInvalidRef, "The authorization reference is invalid."},
    StatusText{helper::errAuthorizationInvalidTag, "The authorization tag is invalid."},
    StatusText{helper::errAuthorizationInvalidPointer, "A value passed to the authorization services is invalid."},
    StatusText{helper::errAuthorizationDenied, "The system did not grant the administrator authorization."},
    StatusText{helper::errAuthorizationCanceled, "The administrator authorization was canceled."},
    StatusText{helper::errAuthorizationInteractionNotAllowed,
               "The administrator authorization needs a password, but no one could be asked for it."},
    StatusText{helper::errAuthorizationInternal, "The authorization services failed to reach a decision."},
    StatusText{helper::errAuthorizationExternalizeNotAllowed,
               "This authorization may not be turned into its external form."},
    StatusText{helper::errAuthorizationInternalizeNotAllowed,
               "This authorization may not be rebuilt from its external form."},
    StatusText{helper::errAuthorizationInvalidFlags, "The authorization flags are invalid."},
    StatusText{helper::errAuthorizationToolExecuteFailure, "The privileged tool could not be started."},
    StatusText{helper::errAuthorizationToolEnvironmentError, "The privileged tool found its environment unusable."},
    StatusText{helper::errAuthorizationBadAddress, "The requested address is not allowed."},
};

}  // namespace

std::optional<std::string> AuthorizationStatusTexts::copyErrorMessageString(std::int32_t status) const {
  const auto found = std::find_if(kStatusTexts.begin(), kStatusTexts.end(),
                                  [status](const StatusText& entry) { return entry.status == status; });
  if (found == kStatusTexts.end()) {
    return std::nullopt;
  }
  return std::string(found->text);
}

}  // namespace platform::authorization
