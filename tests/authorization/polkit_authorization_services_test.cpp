// The calls that are refused before polkit is asked: no bus is needed.
#include "platform/authorization/polkit_authorization_services.h"

#include <gtest/gtest.h>

namespace {

using platform::authorization::AuthorizationPeer;
using platform::authorization::PolkitAuthorizationServices;

// The flags of an ordinary check, so that a refusal in the tests below comes from the one argument
// they spoil.
constexpr std::uint32_t kCheckFlags =
    helper::kAuthorizationFlagInteractionAllowed | helper::kAuthorizationFlagExtendRights;
constexpr const char* kRight = "org.corvantelisma.displays.helper.modify-system-display-configuration";

// Each test gets a fresh services object, which stands for one connection and knows only the
// references it created itself.
class PolkitAuthorizationServicesTest : public testing::Test {
 protected:
  // A failure here is recorded but does not stop the test, and the caller must free the returned
  // reference.
  helper::AuthorizationRef create() {
    helper::AuthorizationRef authorization = nullptr;
    EXPECT_EQ(services.createFromExternalForm({}, &authorization), protocol::errAuthorizationSuccess);
    EXPECT_NE(authorization, nullptr);
    return authorization;
  }

  // Pid 1, start time 1 and uid 65534 are mere placeholders for a peer, with no handles to watch.
  PolkitAuthorizationServices services{AuthorizationPeer(1, 1, 65534), {}};
};

TEST_F(PolkitAuthorizationServicesTest, EachCreateGivesAReferenceOfItsOwnThatFreeReleasesOnce) {
  const auto first = create();
  const auto second = create();
  EXPECT_NE(first, second);
  EXPECT_EQ(services.free(first, helper::kAuthorizationFlagDefaults), protocol::errAuthorizationSuccess);
  EXPECT_EQ(services.free(first, helper::kAuthorizationFlagDefaults), protocol::errAuthorizationInvalidRef);
  // A freed reference is useless for checks too, although the right and flags are in order.
  EXPECT_EQ(services.copyRights(first, kRight, {}, kCheckFlags), protocol::errAuthorizationInvalidRef);
  // Freeing the first reference twice has left the second one intact.
  EXPECT_EQ(services.free(second, helper::kAuthorizationFlagDefaults), protocol::errAuthorizationSuccess);
}

TEST_F(PolkitAuthorizationServicesTest, CreateWithoutAPlaceForTheReferenceIsRefused) {
  EXPECT_EQ(services.createFromExternalForm({}, nullptr), protocol::errAuthorizationInvalidPointer);
}

TEST_F(PolkitAuthorizationServicesTest, ReferencesOfAnotherConnectionAreNotHonoured) {
  // This peer has uid 0, yet a reference it holds means nothing to the other connection.
  PolkitAuthorizationServices otherConnection{AuthorizationPeer(2, 2, 0), {}};
  helper::AuthorizationRef foreign = nullptr;
  // The remaining steps need a real foreign reference, so the test stops here without one.
  ASSERT_EQ(otherConnection.createFromExternalForm({}, &foreign), protocol::errAuthorizationSuccess);
  EXPECT_EQ(services.copyRights(foreign, kRight, {}, kCheckFlags), protocol::errAuthorizationInvalidRef);
  EXPECT_EQ(services.free(foreign, helper::kAuthorizationFlagDefaults), protocol::errAuthorizationInvalidRef);
  EXPECT_EQ(services.copyRights(nullptr, kRight, {}, kCheckFlags), protocol::errAuthorizationInvalidRef);
  // The refused free above must not have released the reference, so its owner can still do so.
  EXPECT_EQ(otherConnection.free(foreign, helper::kAuthorizationFlagDefaults), protocol::errAuthorizationSuccess);
}

TEST_F(PolkitAuthorizationServicesTest, MalformedRequestsAreRefusedBeforePolkitIsAsked) {
  // With a live reference, the refusals below can only come from the right or the flags.
  const auto authorization = create();
  EXPECT_EQ(services.copyRights(authorization, nullptr, {}, kCheckFlags), protocol::errAuthorizationInvalidSet);
  EXPECT_EQ(services.copyRights(authorization, "", {}, kCheckFlags), protocol::errAuthorizationInvalidSet);
  // The first value adds an unsupported bit to accepted flags, and the others hold such a bit
  // alone.
  for (const std::uint32_t flags : {kCheckFlags | 4u, 8u, 1u << 20}) {
    EXPECT_EQ(services.copyRights(authorization, kRight, {}, flags), protocol::errAuthorizationInvalidFlags) << flags;
  }
  // Refused requests do not use up the reference.
  EXPECT_EQ(services.free(authorization, helper::kAuthorizationFlagDefaults), protocol::errAuthorizationSuccess);
}

}  // namespace
