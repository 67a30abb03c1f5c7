#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "helper/file_access.h"
#include "helper/protocol_types.h"

namespace helper {

class PrivilegedHelperService;

// The body of applyDisplayOverrides: decodes the request, applies its changes
// one by one in order (the first failure ends the operation, earlier changes
// stay), then switches DisplayResolutionEnabled on when the request asks.
void applyDisplayOverrideRequest(ByteView request, PrivilegedHelperService& service);

// Writes the override file of one display, after validating the property list,
// or removes it when there is none. IDs outside 0...4294967295 are refused
// before anything else.
void applyDisplayOverrideChange(PrivilegedHelperService& service, std::int64_t vendorID, std::int64_t productID,
                                const std::optional<Bytes>& propertyListData);

// Removes whatever stands at the path; nothing there is no failure.
void removeItemIfExists(const FileAccess& fileManager, const std::string& path);

}  // namespace helper
