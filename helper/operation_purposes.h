#pragma once

#include <string_view>

#include "helper/authorization_services.h"

namespace helper {

// What each changing operation asks the administrator to allow, as the
// environment of its rights request: the dialog says it, and local rules can
// tell the operations apart. The request is not looked at before the check,
// so only the operation itself and, for the reset, its NVRAM switch (a plain
// argument) are named; no display and no path. The texts are fixed English
// without markup.
//
// The items: "operation", a fixed identifier of the operation for rules;
// "clear-nvram", "true" or "false", with the reset only; "purpose", the
// phrase that completes the dialog's "Authentication is required to ...".
inline constexpr std::string_view kOperationItem = "operation";
inline constexpr std::string_view kClearNVRAMItem = "clear-nvram";
inline constexpr std::string_view kPurposeItem = "purpose";

AuthorizationEnvironment applyDisplayOverridesPurpose();
AuthorizationEnvironment removeColorSyncProfilesPurpose();
AuthorizationEnvironment resetDisplayConfigurationPurpose(bool clearNVRAM);

}  // namespace helper
