/*
 * Looks up the English text of an authorization status in a fixed table. copyErrorMessageString
 * scans the table from the front and hands back either an owned copy of the matching text or
 * nothing, leaving any fallback wording to the caller.
 */
#include "protocol/authorization_status_texts.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "protocol/authorization_status.h"

namespace protocol {

namespace {

struct StatusText {
  AuthorizationStatus status;
  std::string_view text;
};

// Each status occurs once; a second entry for the same code would never be reached, since the
// search stops at the first match. errAuthorizationSuccess has no entry, so status 0 yields
// nothing.
constexpr std::array kStatusTexts{
    StatusText{errAuthorizationInvalidSet, "The set of authorization rights is invalid."},
    StatusText{errAuthorizationInvalidRef, "The authorization reference is invalid."},
    StatusText{errAuthorizationInvalidTag, "The authorization tag is invalid."},
    StatusText{errAuthorizationInvalidPointer, "A value passed to the authorization services is invalid."},
    StatusText{errAuthorizationDenied, "The system did not grant the administrator authorization."},
    StatusText{errAuthorizationCanceled, "The administrator authorization was canceled."},
    StatusText{errAuthorizationInteractionNotAllowed,
               "The administrator authorization needs a password, but no one could be asked for it."},
    StatusText{errAuthorizationInternal, "The authorization services failed to reach a decision."},
    StatusText{errAuthorizationExternalizeNotAllowed, "This authorization may not be turned into its external form."},
    StatusText{errAuthorizationInternalizeNotAllowed, "This authorization may not be rebuilt from its external form."},
    StatusText{errAuthorizationInvalidFlags, "The authorization flags are invalid."},
    StatusText{errAuthorizationToolExecuteFailure, "The privileged tool could not be started."},
    StatusText{errAuthorizationToolEnvironmentError, "The privileged tool found its environment unusable."},
    StatusText{errAuthorizationBadAddress, "The requested address is not allowed."},
};

}  // namespace

std::optional<std::string> AuthorizationStatusTexts::copyErrorMessageString(std::int32_t status) const {
  // A linear scan needs no ordering of the entries, so a new code can be added anywhere.
  const auto found = std::find_if(kStatusTexts.begin(), kStatusTexts.end(),
                                  [status](const StatusText& entry) { return entry.status == status; });
  if (found == kStatusTexts.end()) {
    return std::nullopt;
  }
  // For -60006 this is "The administrator authorization was canceled."
  return std::string(found->text);
}

}  // namespace protocol
