#include <gtest/gtest.h>

#include <numeric>
#include <string>
#include <vector>

#include "helper/authorization_check.h"
#include "helper/protocol_types.h"
#include "recording_authorization_services.h"

namespace helper {
namespace {

using testing::RecordingAuthorizationServices;
using Calls = std::vector<std::string>;

const std::string kRight = "one.two.three.modify-system-display-configuration";
constexpr AuthorizationEnvironmentItem kPurpose[] = {{"operation", "test"}, {"purpose", "run a test"}};

// Fills the form with 1, 2, 3 and so on, so that bytes which were moved, dropped or left at zero
// show up when the received form is compared.
Bytes externalForm(std::size_t length = kAuthorizationExternalFormLength) {
  Bytes bytes(length);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
  return bytes;
}

class AuthorizationCheck : public ::testing::Test {
 protected:
  // The error the check throws; the test fails when it returns.
  PrivilegedHelperError refusal(const Bytes& data) {
    try {
      checkAuthorization(data, authority, kRight, kPurpose);
    } catch (const PrivilegedHelperError& error) {
      return error;
    }
    // Reached only when the check returned. ADD_FAILURE does not leave the function, so the caller
    // still needs some error to go on with.
    ADD_FAILURE() << "authorization was granted";
    return PrivilegedHelperError::operationFailed("granted");
  }

  RecordingAuthorizationServices authority;
};

TEST_F(AuthorizationCheck, GrantedRightAsksForTheRightWithInteractionAndItsPurposeAndReleasesTheReference) {
  const Bytes data = externalForm();
  checkAuthorization(data, authority, kRight, kPurpose);
  EXPECT_EQ(authority.calls(), (Calls{"create", "copyRights " + kRight + " 3", "free 0"}));
  EXPECT_EQ(authority.lastEnvironment,
            (std::vector<std::pair<std::string, std::string>>{{"operation", "test"}, {"purpose", "run a test"}}));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), authority.receivedForm.bytes.begin()));
}

TEST_F(AuthorizationCheck, DataOfAnyOtherLengthIsInvalidWithoutAnyPlatformCall) {
  for (const std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{31}, std::size_t{33}, std::size_t{64}}) {
    SCOPED_TRACE(length);
    EXPECT_EQ(refusal(externalForm(length)).errorCase(), PrivilegedHelperError::Case::invalidAuthorization);
  }
  // The empty log proves that the length is tested before the data goes to the platform.
  EXPECT_TRUE(authority.calls().empty());
}

TEST_F(AuthorizationCheck, FormThatCannotBeRebuiltIsDeniedWithItsStatusAndNothingIsFreed) {
  authority.createStatus = protocol::errAuthorizationInvalidRef;
  const PrivilegedHelperError error = refusal(externalForm());
  EXPECT_EQ(error.errorCase(), PrivilegedHelperError::Case::authorizationDenied);
  EXPECT_EQ(error.replyStatus(), protocol::errAuthorizationInvalidRef);
  // A failed create gives no reference, so a free entry here would mean releasing something that
  // was never obtained.
  EXPECT_EQ(authority.calls(), (Calls{"create"}));
}

TEST_F(AuthorizationCheck, SuccessWithoutAReferenceIsInvalid) {
  authority.createGivesReference = false;
  EXPECT_EQ(refusal(externalForm()).errorCase(), PrivilegedHelperError::Case::invalidAuthorization);
  EXPECT_EQ(authority.calls(), (Calls{"create"}));
}

TEST_F(AuthorizationCheck, RefusedRightIsDeniedWithItsStatusAfterTheReferenceIsFreed) {
  authority.copyRightsStatus = protocol::errAuthorizationDenied;
  const PrivilegedHelperError error = refusal(externalForm());
  EXPECT_EQ(error.errorCase(), PrivilegedHelperError::Case::authorizationDenied);
  EXPECT_EQ(error.status(), protocol::errAuthorizationDenied);
  EXPECT_EQ(authority.calls(), (Calls{"create", "copyRights " + kRight + " 3", "free 0"}));
}

TEST_F(AuthorizationCheck, ReferenceIsFreedEvenWhenAskingForTheRightThrows) {
  authority.copyRightsThrows = true;
  // The exception is not swallowed: it reaches the caller, and the log shows that the reference
  // was released all the same.
  EXPECT_THROW(checkAuthorization(externalForm(), authority, kRight, kPurpose), std::runtime_error);
  EXPECT_EQ(authority.calls(), (Calls{"create", "copyRights " + kRight + " 3", "free 0"}));
}

}  // namespace
}  // namespace helper
