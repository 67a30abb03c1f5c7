#include "helper/authorization_check.h"

#include <algorithm>

#include "helper/protocol_types.h"

namespace helper {
namespace {

// Interaction may be needed to obtain the right, and the right may be granted
// beyond what the form already holds.
constexpr std::uint32_t kCopyRightsFlags = kAuthorizationFlagInteractionAllowed | kAuthorizationFlagExtendRights;

// Frees the reference when the check leaves, whether it returns or throws.
class AuthorizationReleaser {
 public:
  AuthorizationReleaser(AuthorizationServices& authority, AuthorizationRef authorization)
      : authority_(authority), authorization_(authorization) {}
  AuthorizationReleaser(const AuthorizationReleaser&) = delete;
  AuthorizationReleaser& operator=(const AuthorizationReleaser&) = delete;
  // The release's outcome is of no use to the caller, and a destructor must not throw.
  ~AuthorizationReleaser() {
    try {
      authority_.free(authorization_, kAuthorizationFlagDefaults);
    } catch (...) {
    }
  }

 private:
  AuthorizationServices& authority_;
  AuthorizationRef authorization_;
};

}  // namespace

void checkAuthorization(ByteView authorizationData, AuthorizationServices& authority, const std::string& rightName,
                        AuthorizationEnvironment environment) {
  if (authorizationData.size() != kAuthorizationExternalFormLength) {
    throw PrivilegedHelperError::invalidAuthorization();
  }
  AuthorizationExternalForm form;
  std::copy(authorizationData.begin(), authorizationData.end(), form.bytes.begin());

  AuthorizationRef authorization = nullptr;
  const protocol::AuthorizationStatus createStatus = authority.createFromExternalForm(form, &authorization);
  if (createStatus != protocol::errAuthorizationSuccess) {
    throw PrivilegedHelperError::authorizationDenied(createStatus);
  }
  if (authorization == nullptr) {
    throw PrivilegedHelperError::invalidAuthorization();
  }

  protocol::AuthorizationStatus copyStatus;
  {
    const AuthorizationReleaser releaser(authority, authorization);
    copyStatus = authority.copyRights(authorization, rightName.c_str(), environment, kCopyRightsFlags);
  }
  if (copyStatus != protocol::errAuthorizationSuccess) {
    throw PrivilegedHelperError::authorizationDenied(copyStatus);
  }
}

}  // namespace helper
