#pragma once

#include <privileged-helper/language_version.h>

#include <cstdint>
#include <vector>

namespace privileged_helper {

// Bytes as the helper's protocol carries them.
using Bytes = std::vector<std::uint8_t>;

}  // namespace privileged_helper
