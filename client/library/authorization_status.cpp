#include <privileged-helper/authorization_status.h>

#include "protocol/authorization_status.h"
#include "protocol/privileged_helper_error.h"
#include "protocol/authorization_status_texts.h"

namespace privileged_helper {

static_assert(kAuthorizationDenied == helper::errAuthorizationDenied);
static_assert(kAuthorizationCanceled == helper::errAuthorizationCanceled);
static_assert(kAuthorizationInteractionNotAllowed == helper::errAuthorizationInteractionNotAllowed);
static_assert(kAuthorizationUnavailable == helper::errAuthorizationInternal);

// The helper's words, through the helper's own error, so that the two can
// never drift apart.
std::string authorizationStatusText(std::int32_t status) {
  return helper::PrivilegedHelperError::authorizationDenied(status).errorDescription(
      platform::authorization::AuthorizationStatusTexts());
}

}  // namespace privileged_helper
