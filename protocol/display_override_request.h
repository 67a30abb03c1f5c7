#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/bytes.h"

namespace protocol {

struct PrivilegedDisplayOverrideChange {
  std::int64_t vendorID = 0;
  std::int64_t productID = 0;
  // Present: the override to install; absent: the display's override is removed.
  std::optional<Bytes> propertyListData;
};

struct PrivilegedDisplayOverrideRequest {
  std::vector<PrivilegedDisplayOverrideChange> changes;
  bool enableDisplayResolution = false;
};

// Reads the JSON form strictly; throws a PlatformError whose description names
// the member that failed and why.
PrivilegedDisplayOverrideRequest decodeDisplayOverrideRequest(ByteView json);

// Writes the JSON form (the client's side).
std::string encodeDisplayOverrideRequest(const PrivilegedDisplayOverrideRequest& request);

}  // namespace protocol
