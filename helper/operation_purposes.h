#pragma once

#include <string_view>

#include "helper/authorization_services.h"

namespace helper {

// What each changing operation asks the administrator to allow, as the
// environment of its rights request: local rules can tell the operations
// apart, and the dialog says which one asks. Which method was called is all
// they name: no argument of the call is looked at before the check (not even
// the reset's NVRAM switch), so no display, path or switch. The texts are
// fixed English without markup.
//
// The items: "operation", a fixed identifier of the operation for rules;
// "polkit.message", the dialog's whole message for this operation, which
// polkit takes in place of the action's own message when the caller is root,
// as the helper is.
inline constexpr std::string_view kOperationItem = "operation";
inline constexpr std::string_view kMessageItem = "polkit.message";

AuthorizationEnvironment applyDisplayOverridesPurpose();
AuthorizationEnvironment removeColorSyncProfilesPurpose();
AuthorizationEnvironment resetDisplayConfigurationPurpose();

}  // namespace helper
