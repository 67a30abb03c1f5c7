#pragma once

#include "helper/privileged_helper_service.h"

namespace helper {

// The three changing operations' bodies, for the service built at start-up.
PrivilegedOperationBodies makeOperationBodies();

}  // namespace helper
