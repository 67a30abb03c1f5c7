#include <privileged-helper/version.h>

#include "protocol/protocol_version.h"

// The version that the public headers promise is the one the helper answers.
static_assert(privileged_helper::kProtocolVersion == protocol::kProtocolVersion);
