/*
 * Builds the exception for a failed POSIX call from its errno value.
 */
#include "protocol/platform_error.h"

#include <cstring>

namespace protocol {

PlatformError PlatformError::fromErrno(const std::string& what, int error) {
  return PlatformError(what + ": " + std::strerror(error));
}

}  // namespace protocol
