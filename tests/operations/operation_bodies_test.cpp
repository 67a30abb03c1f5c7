// The bodies as the start-up code hands them to the service: each protocol
// method reaches its own body through the operation frame.

#include "helper/operation_bodies.h"

#include "tests/operations/operation_test_support.h"

namespace helper::testing {
namespace {

// Grants every right: these tests are about what runs after the check.
class GrantingAuthority : public AuthorizationServices {
 public:
  AuthorizationStatus createFromExternalForm(const AuthorizationExternalForm&, AuthorizationRef* reference) override {
    *reference = reinterpret_cast<AuthorizationRef>(this);
    return errAuthorizationSuccess;
  }
  AuthorizationStatus copyRights(AuthorizationRef, const char*, AuthorizationEnvironment, std::uint32_t) override {
    return errAuthorizationSuccess;
  }
  AuthorizationStatus free(AuthorizationRef, std::uint32_t) override { return errAuthorizationSuccess; }
};

struct Reply {
  std::optional<std::string> message;
  std::int32_t status = -1;
};

class OperationBodies : public sandbox::SandboxTest {
 protected:
  static PrivilegedHelperServiceContext context() {
    static const std::string rightName = "test.modify-system-display-configuration";
    PrivilegedHelperServiceContext context;
    context.authorizationRightName = []() -> const std::string& { return rightName; };
    context.bodies = makeOperationBodies();
    return context;
  }

  OperationReply recordInto(Reply& reply) {
    return [&reply](const std::optional<std::string>& message, std::int32_t status) { reply = {message, status}; };
  }

  PrivilegedHelperService service{ExecutableIdentity{}, std::make_shared<PrivilegedHelperLifetime>([](int) {}),
                                  context()};
  GrantingAuthority authority;
  const Bytes authorization = Bytes(kAuthorizationExternalFormLength, 0);
};

TEST_F(OperationBodies, ApplyDisplayOverridesRunsTheWriter) {
  Reply reply;
  const Bytes request = overrideRequest({{16, 171, overridePropertyList(16, 171)}}, true);
  service.applyDisplayOverrides(request, authorization, authority, recordInto(reply));
  EXPECT_EQ(reply.message, std::nullopt);
  EXPECT_EQ(reply.status, 0);
  EXPECT_TRUE(sandbox::exists("/Library/Displays/Contents/Resources/Overrides/DisplayVendorID-10/DisplayProductID-ab"));
  EXPECT_EQ(sandbox::FakeTool::defaults().calls().size(), 1u);
}

TEST_F(OperationBodies, RemoveColorSyncProfilesRunsTheRemoval) {
  sandbox::writeFile("/Library/ColorSync/Profiles/a.icc", "profile");
  Reply reply;
  service.removeColorSyncProfiles(profilePathList({"/Library/ColorSync/Profiles/a.icc"}), authorization, authority,
                                  recordInto(reply));
  EXPECT_EQ(reply.message, std::nullopt);
  EXPECT_FALSE(sandbox::exists("/Library/ColorSync/Profiles/a.icc"));

  service.removeColorSyncProfiles(profilePathList({"/etc/passwd"}), authorization, authority, recordInto(reply));
  EXPECT_EQ(reply.message, "The path is not an allowed ColorSync profile path: /etc/passwd");
  EXPECT_EQ(reply.status, 0);
}

TEST_F(OperationBodies, ResetDisplayConfigurationRunsTheResetWithAnyNonZeroFlag) {
  sandbox::writeFile("/Library/Preferences/com.apple.windowserver.displays.plist", "preferences");
  Reply reply;
  service.resetDisplayConfiguration(2, authorization, authority, recordInto(reply));
  EXPECT_EQ(reply.message, std::nullopt);
  EXPECT_FALSE(sandbox::exists("/Library/Preferences/com.apple.windowserver.displays.plist"));
  EXPECT_EQ(sandbox::toolSequence(), (std::vector<std::string>{"defaults", "nvram"}));
}

}  // namespace
}  // namespace helper::testing
