#pragma once

namespace client {

// What begins every message of the tool on standard error.
inline constexpr const char* kMessagePrefix = "privileged-helper-client: ";

}  // namespace client
