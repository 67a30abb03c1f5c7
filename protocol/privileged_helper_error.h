#pragma once

#include <cstdint>
#include <string>

#include "protocol/status_text.h"

namespace protocol {

// The failures of the helper's own making. Thrown by value, caught by the
// operation frame, which turns them into the reply pair.
class PrivilegedHelperError {
 public:
  // Ordinals are fixed: they are the error's code where one is ever needed.
  enum class Case : int {
    authorizationDenied = 0,
    operationFailed = 1,
    invalidColorSyncProfilePath = 2,
    invalidAuthorization = 3,
    invalidDisplayIdentifier = 4,
    invalidDisplayOverride = 5,
  };

  static PrivilegedHelperError authorizationDenied(std::int32_t status);
  static PrivilegedHelperError operationFailed(std::string message);
  static PrivilegedHelperError invalidColorSyncProfilePath(std::string path);
  static PrivilegedHelperError invalidAuthorization();
  static PrivilegedHelperError invalidDisplayIdentifier();
  static PrivilegedHelperError invalidDisplayOverride();

  Case errorCase() const { return case_; }
  // Payload of authorizationDenied; 0 for the other cases.
  std::int32_t status() const { return status_; }
  // Payload of operationFailed (the message) or invalidColorSyncProfilePath (the path).
  const std::string& text() const { return text_; }

  // The reply message; asks statusTexts afresh for an authorizationDenied text.
  std::string errorDescription(const StatusTextSource& statusTexts) const;
  // The reply status: the denial's status, 0 for every other case.
  std::int32_t replyStatus() const;

 private:
  PrivilegedHelperError(Case errorCase, std::int32_t status, std::string text);

  Case case_;
  std::int32_t status_;
  std::string text_;
};

}  // namespace protocol
