#pragma once

namespace helper {

// The system tools the operations run, and the window server preference they
// change. Fixed: nothing from a request reaches a tool's command line.
inline constexpr const char* defaultsToolPath = "/usr/bin/defaults";
inline constexpr const char* nvramToolPath = "/usr/sbin/nvram";
inline constexpr const char* windowServerPreferences = "/Library/Preferences/com.apple.windowserver";
inline constexpr const char* displayResolutionEnabledKey = "DisplayResolutionEnabled";

}  // namespace helper
