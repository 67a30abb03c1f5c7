/*
 * Checks how polkit's answers become authorization statuses. A completed check is judged by its
 * three result flags, a failed call by its D-Bus error name. Both tests are plain tables, so no
 * bus is involved.
 */
#include "platform/authorization/polkit_outcome.h"

#include <gtest/gtest.h>

namespace {

using platform::authorization::PolkitAuthorizationResult;
using platform::authorization::statusForPolkitError;
using platform::authorization::statusForPolkitResult;

TEST(PolkitOutcome, ResultsMapToAuthorizationStatuses) {
  struct Case {
    PolkitAuthorizationResult result;
    protocol::AuthorizationStatus status;
  };
  // With no flag set, polkit has simply refused. A challenge alone means that authentication could
  // have granted the right but did not take place, which is reported separately from a denial.
  const Case cases[] = {
      {{.isAuthorized = true, .isChallenge = false, .dismissed = false}, protocol::errAuthorizationSuccess},
      {{.isAuthorized = false, .isChallenge = false, .dismissed = false}, protocol::errAuthorizationDenied},
      {{.isAuthorized = false, .isChallenge = true, .dismissed = false},
       protocol::errAuthorizationInteractionNotAllowed},
      {{.isAuthorized = false, .isChallenge = false, .dismissed = true}, protocol::errAuthorizationCanceled},
      // A dismissed dialog is the person's answer, whatever else polkit says.
      {{.isAuthorized = false, .isChallenge = true, .dismissed = true}, protocol::errAuthorizationCanceled},
  };
  // The flags are printed on failure because the rows have no names.
  for (const auto& [result, status] : cases) {
    EXPECT_EQ(statusForPolkitResult(result), status) << "authorized " << result.isAuthorized << " challenge "
                                                     << result.isChallenge << " dismissed " << result.dismissed;
  }
}

TEST(PolkitOutcome, OnlyACancelledCheckIsACancellation) {
  EXPECT_EQ(statusForPolkitError("org.freedesktop.PolicyKit1.Error.Cancelled"), protocol::errAuthorizationCanceled);
  // Even NotAuthorized is an internal failure here: a rule's refusal arrives as a result with no
  // flag set, not as an error. Bus errors likewise mean that no decision was reached.
  for (const char* name : {"org.freedesktop.PolicyKit1.Error.Failed", "org.freedesktop.PolicyKit1.Error.NotAuthorized",
                           "org.freedesktop.DBus.Error.ServiceUnknown", "org.freedesktop.DBus.Error.NoReply",
                           "org.freedesktop.DBus.Error.Timeout", ""}) {
    EXPECT_EQ(statusForPolkitError(name), protocol::errAuthorizationInternal) << name;
  }
}

}  // namespace
