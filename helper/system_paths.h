#pragma once

namespace helper {

// The system folders and the file that the operations change, all in one
// place. Fixed: a request names nothing outside them (a profile path must
// resolve below the profile folder), and nothing of a request chooses them.
inline constexpr const char* displayOverridesPath = "/Library/Displays/Contents/Resources/Overrides";
inline constexpr const char* colorSyncProfilesPath = "/Library/ColorSync/Profiles";
inline constexpr const char* displayProfilesPath = "/Library/ColorSync/Profiles/Displays";
inline constexpr const char* displayPreferencesPath = "/Library/Preferences/com.apple.windowserver.displays.plist";

}  // namespace helper
