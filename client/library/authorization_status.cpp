#include <privileged-helper/authorization_status.h>

#include "protocol/authorization_status.h"
#include "protocol/privileged_helper_error.h"
#include "protocol/authorization_status_texts.h"

namespace privileged_helper {

static_assert(kAuthorizationDenied == protocol::errAuthorizationDenied);
static_assert(kAuthorizationCanceled == protocol::errAuthorizationCanceled);
static_assert(kAuthorizationInteractionNotAllowed == protocol::errAuthorizationInteractionNotAllowed);
static_assert(kAuthorizationUnavailable == protocol::errAuthorizationInternal);

// The helper's words, through the helper's own error, so that the two can
// never drift apart.
std::string authorizationStatusText(std::int32_t status) {
  return protocol::PrivilegedHelperError::authorizationDenied(status).errorDescription(
      protocol::AuthorizationStatusTexts());
}

}  // namespace privileged_helper
