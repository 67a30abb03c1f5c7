/*
 * Builds the helper's errors and turns each into the message and status of a reply. The named
 * factories lead to the private constructor and fill the status or the text that their case
 * carries, leaving the rest at 0 or empty. errorDescription and replyStatus later choose by that
 * case.
 */
#include "protocol/privileged_helper_error.h"

#include <optional>
#include <utility>

namespace protocol {

PrivilegedHelperError::PrivilegedHelperError(Case errorCase, std::int32_t status, std::string text)
    : case_(errorCase), status_(status), text_(std::move(text)) {}

PrivilegedHelperError PrivilegedHelperError::authorizationDenied(std::int32_t status) {
  return PrivilegedHelperError(Case::authorizationDenied, status, {});
}

PrivilegedHelperError PrivilegedHelperError::operationFailed(std::string message) {
  return PrivilegedHelperError(Case::operationFailed, 0, std::move(message));
}

// The path is kept bare; errorDescription puts the sentence in front of it.
PrivilegedHelperError PrivilegedHelperError::invalidColorSyncProfilePath(std::string path) {
  return PrivilegedHelperError(Case::invalidColorSyncProfilePath, 0, std::move(path));
}

PrivilegedHelperError PrivilegedHelperError::invalidAuthorization() {
  return PrivilegedHelperError(Case::invalidAuthorization, 0, {});
}

PrivilegedHelperError PrivilegedHelperError::invalidDisplayIdentifier() {
  return PrivilegedHelperError(Case::invalidDisplayIdentifier, 0, {});
}

PrivilegedHelperError PrivilegedHelperError::invalidDisplayOverride() {
  return PrivilegedHelperError(Case::invalidDisplayOverride, 0, {});
}

std::string PrivilegedHelperError::errorDescription(const StatusTextSource& statusTexts) const {
  switch (case_) {
    case Case::authorizationDenied:
      // Asked afresh every time: the platform's text may depend on its locale.
      if (std::optional<std::string> text = statusTexts.copyErrorMessageString(status_)) {
        return std::move(*text);
      }
      // Without a platform text the number itself is shown: -5 gives "Administrator authorization
      // was denied (-5)."
      return "Administrator authorization was denied (" + std::to_string(status_) + ").";
    case Case::operationFailed:
      return text_;
    case Case::invalidColorSyncProfilePath:
      return "The path is not an allowed ColorSync profile path: " + text_;
    case Case::invalidAuthorization:
      return "The administrator authorization is invalid.";
    case Case::invalidDisplayIdentifier:
      return "The display identifier is invalid.";
    case Case::invalidDisplayOverride:
      return "The display override is invalid.";
  }
  // Reached only if case_ holds a value outside the enumeration, since the switch names every
  // enumerator and has no default.
  return {};
}

std::int32_t PrivilegedHelperError::replyStatus() const {
  return case_ == Case::authorizationDenied ? status_ : 0;
}

}  // namespace protocol
