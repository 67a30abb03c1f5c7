#pragma once

#include <privileged-helper/language_version.h>

#include <cstdint>
#include <optional>
#include <vector>

#include <privileged-helper/bytes.h>

namespace privileged_helper {

// One display's override: the display is named by its vendor and product
// ids, as its EDID reports them.
struct DisplayOverrideChange {
  std::int64_t vendorID = 0;
  std::int64_t productID = 0;
  // Present: the property list to install as the display's override;
  // absent: the display's override is removed.
  std::optional<Bytes> propertyListData;
};

// What Client::applyDisplayOverrides asks for: every change, and whether to
// switch the DisplayResolutionEnabled preference on.
struct DisplayOverrideRequest {
  std::vector<DisplayOverrideChange> changes;
  bool enableDisplayResolution = false;
};

}  // namespace privileged_helper
