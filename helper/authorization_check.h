#pragma once

#include <string>

#include "helper/authorization_services.h"
#include "helper/protocol_types.h"

namespace helper {

// Rebuilds the caller's authorization from its 32-byte external form and asks
// for the one right rightName, for the purpose that environment names.
// Returns when the right is granted; throws
// PrivilegedHelperError::invalidAuthorization or ::authorizationDenied(status)
// otherwise. A reference it creates is released on every path.
void checkAuthorization(ByteView authorizationData, AuthorizationServices& authority, const std::string& rightName,
                        AuthorizationEnvironment environment);

}  // namespace helper
