#pragma once

#include <string>

#include "helper/bytes.h"

namespace client {

// Every byte of the file at path. Throws helper::PlatformError.
helper::Bytes readFileContents(const std::string& path);

}  // namespace client
