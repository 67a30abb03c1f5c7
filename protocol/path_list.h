#pragma once

#include <string>
#include <vector>

#include "protocol/bytes.h"

namespace protocol {

// The request of RemoveColorSyncProfiles: JSON text whose top-level value is
// an array of strings, one path each.

// Reads the list strictly; throws a PlatformError whose description says
// what was found instead.
std::vector<std::string> decodePathList(ByteView json);

// Writes the list (the client's side). JSON carries text only, so a path that
// is not valid UTF-8 throws std::invalid_argument: replaced character by
// character it would name another file.
std::string encodePathList(const std::vector<std::string>& paths);

}  // namespace protocol
