#pragma once

#include <string>

namespace helper {

class PrivilegedHelperService;

// Whether the absolute path, once standardized, names an entry of
// /Library/ColorSync/Profiles/Displays whose extension is icc or icm in any
// letter case and whose name without the extension ends with "-" and a UUID
// in its 36-character text form. Only the text is examined.
bool isUUIDNamedDisplayProfile(const std::string& path);

// The body of resetDisplayConfiguration, in this order: removes the window
// server's display preference file, the UUID-named display profiles (files
// only), everything inside the override root (which stays), then deletes the
// DisplayResolutionEnabled preference and, when asked, clears NVRAM. A
// file-system failure ends the reset; the two tools' failures are ignored.
void resetDisplayConfiguration(PrivilegedHelperService& service, bool clearNVRAM);

}  // namespace helper
