// Hostile input over the socket, from admitted and refused peers: malformed
// authentication, frames the bus cannot read, calls the service does not
// offer, messages up to and past the helper's limit and the bus's. Each gets
// an error reply or a closed connection; the helper stays up, nothing on disk
// changes, and no count is left behind: the helper still exits 0 once its
// last client goes.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "tests/reliability/helper_under_test.h"
#include "tests/reliability/hostile_cases.h"
#include "tests/support/sandbox.h"

namespace reliability {
namespace {

using Answers = std::set<std::string>;

// What each case may get: "error" (an error reply), "rejected" (a refusal of
// the authentication), "closed", or "answered" (the service's own reply, or a
// later call answered after the bad message was passed over).
const std::map<std::string, Answers> kExpected = {
    {"garbage-before-authentication", {"closed"}},
    {"authentication-without-nul", {"closed"}},
    {"unknown-authentication-mechanism", {"rejected", "closed"}},
    {"endless-authentication-line", {"closed"}},
    {"wrong-byte-order-mark", {"closed"}},
    {"wrong-protocol-version", {"answered", "closed"}},
    {"unknown-message-type", {"answered", "closed"}},
    {"body-longer-than-the-bus-allows", {"closed"}},
    {"header-fields-truncated", {"closed"}},
    {"signature-does-not-match-body", {"error", "closed"}},
    {"array-length-beyond-body", {"error", "closed"}},
    {"invalid-signature-text", {"answered", "error", "closed"}},
    {"wrong-argument-types", {"error"}},
    {"missing-arguments", {"error"}},
    {"extra-arguments", {"error"}},
    {"unknown-method", {"error"}},
    {"unknown-interface", {"error"}},
    {"unknown-object", {"error"}},
    {"request-at-the-message-limit", {"answered"}},
    {"request-just-past-the-message-limit", {"closed"}},
    // Messages the bus would take, refused at their header by the helper's limit.
    {"request-array-at-the-bus-limit", {"closed"}},
    {"request-array-past-the-bus-limit", {"closed"}},
    {"authorization-array-at-the-bus-limit", {"closed"}},
};

void populateTrees() {
  sandbox::writeFile("/Library/Displays/Contents/Resources/Overrides/DisplayVendorID-1/DisplayProductID-2", "override");
  sandbox::writeFile("/Library/ColorSync/Profiles/Displays/Panel-0C3A1E2B-4D5F-4A6B-8C7D-9E0F1A2B3C4D.icc", "profile");
  sandbox::writeFile("/Library/Preferences/com.apple.windowserver.displays.plist", "preferences");
}

TEST(HostileInputTest, EveryMisbehaviourIsRefusedWithoutHarmToTheHelper) {
  REQUIRE_SANDBOX();
  sandbox::reset();
  const Programs& programs = signedPrograms();
  populateTrees();
  const std::vector<std::string> before = snapshotTree("/Library");
  HelperUnderTest helper;
  Session anchor;
  const pid_t helperPid = helper.expectStarted();

  EXPECT_EQ(hostileCaseNames().size(), kExpected.size());
  for (const auto& [name, allowed] : kExpected) {
    const std::string answer = runToEnd({programs.peer, "hostile", kSocket, name}).output;
    const std::string trimmed = answer.substr(0, answer.find('\n'));
    EXPECT_TRUE(allowed.count(trimmed)) << name << " got: " << answer;
    ASSERT_EQ(anchor.ask("version"), "6") << "after " << name;
    ASSERT_TRUE(helper.quiet()) << "the helper ended after " << name << ": " << helper.nextReport();
  }
  for (const char* name : {"garbage-before-authentication", "unknown-method"}) {
    EXPECT_EQ(runToEnd({programs.unsignedPeer, "hostile", kSocket, name}).output, "closed\n")
        << "an unsigned peer is closed before anything it sends is read";
  }
  ASSERT_EQ(anchor.ask("version"), "6");

  EXPECT_EQ(snapshotTree("/Library"), before);
  EXPECT_EQ(toolRuns("defaults") + toolRuns("nvram"), 0u);
  anchor.close();
  EXPECT_EQ(helper.nextReport(), exitedReport(helperPid, 0)) << "a connection or operation stayed counted";
}

}  // namespace
}  // namespace reliability
