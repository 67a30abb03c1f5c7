#pragma once

#include <string>

#include <privileged-helper/client.h>

namespace bench {

// An ApplyDisplayOverrides call with `request` that the benchmark needs to
// succeed; throws std::runtime_error with the helper's answer otherwise.
void applyOrThrow(privileged_helper::Client& client, const std::string& request);

}  // namespace bench
