#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace client {

// The reply pair of a changing call. Success has no message and status 0; a
// non-zero status is a refused authorization; any message means the
// operation did not complete.
struct OperationOutcome {
  std::optional<std::string> message;
  std::int32_t status = 0;

  bool succeeded() const { return !message && status == 0; }
  bool operator==(const OperationOutcome&) const = default;
};

}  // namespace client
