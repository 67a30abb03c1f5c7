/*
 * Prints one failure line to stderr in a single formatted call, with the view's length bounding
 * it.
 */
#include "platform/ipc/transport_diagnostic.h"

#include <cstdio>

namespace platform::ipc {

void reportTransportFailure(std::string_view failure, const std::exception& reason) noexcept {
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(failure.size()), failure.data(), reason.what());
}

}  // namespace platform::ipc
