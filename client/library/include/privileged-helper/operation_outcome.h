#pragma once

#include <privileged-helper/language_version.h>

#include <cstdint>
#include <optional>
#include <string>

namespace privileged_helper {

// The answer to a changing call. Success has no message and status 0; a
// non-zero status is a refused authorization (a platform Authorization
// status such as -60005, denied); any message means that the operation did
// not complete, and says why.
struct OperationOutcome {
  std::optional<std::string> message;
  std::int32_t status = 0;

  bool succeeded() const { return !message && status == 0; }
};

inline bool operator==(const OperationOutcome& left, const OperationOutcome& right) {
  return left.message == right.message && left.status == right.status;
}
inline bool operator!=(const OperationOutcome& left, const OperationOutcome& right) { return !(left == right); }

}  // namespace privileged_helper
