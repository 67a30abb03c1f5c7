#include <privileged-helper/version.h>

#include "helper/privileged_helper_protocol.h"

// The version that the public headers promise is the one the helper answers.
static_assert(privileged_helper::kProtocolVersion == helper::helperProtocolVersion);
