#pragma once

#include "protocol/bytes.h"
#include "protocol/platform_error.h"
#include "protocol/privileged_helper_error.h"

namespace helper {

// The contract's bytes and errors appear in nearly every signature and throw
// of the helper; named here once, so that its code reads without a prefix on each.
using protocol::Bytes;
using protocol::ByteView;
using protocol::PlatformError;
using protocol::PrivilegedHelperError;

}  // namespace helper
