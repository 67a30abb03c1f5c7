#pragma once

namespace helper {

// Everything of the system that the operations reach, all in one place: the
// folders and the file they change, and the tools they run with the window
// server preference those change. Fixed: a request names nothing outside them
// (a profile path must resolve below the profile folder), nothing of a request
// chooses them, and nothing from a request reaches a tool's command line.
inline constexpr const char* kDisplayOverridesPath = "/Library/Displays/Contents/Resources/Overrides";
inline constexpr const char* kColorSyncProfilesPath = "/Library/ColorSync/Profiles";
inline constexpr const char* kDisplayProfilesPath = "/Library/ColorSync/Profiles/Displays";
inline constexpr const char* kDisplayPreferencesPath = "/Library/Preferences/com.apple.windowserver.displays.plist";

inline constexpr const char* kDefaultsToolPath = "/usr/bin/defaults";
inline constexpr const char* kNvramToolPath = "/usr/sbin/nvram";
inline constexpr const char* kWindowServerPreferences = "/Library/Preferences/com.apple.windowserver";
inline constexpr const char* kDisplayResolutionEnabledKey = "DisplayResolutionEnabled";

}  // namespace helper
