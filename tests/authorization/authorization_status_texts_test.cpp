/*
 * Checks the table that turns authorization status codes into sentences. One test walks both
 * ranges of known codes and collects the texts in a set, so a missing or shared text shows up in
 * its size. The others probe codes outside the ranges and the fallback.
 */
#include "protocol/authorization_status_texts.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>

#include "helper/authorization_services.h"
#include "protocol/privileged_helper_error.h"

namespace {

using protocol::AuthorizationStatusTexts;

TEST(AuthorizationStatusTexts, EveryAuthorizationStatusHasItsOwnSentence) {
  const AuthorizationStatusTexts texts;
  std::set<std::string> seen;
  // The codes are negative and the loop counts upwards, so it starts at the lowest code of its
  // range.
  for (std::int32_t status = protocol::errAuthorizationInvalidFlags; status <= protocol::errAuthorizationInvalidSet;
       ++status) {
    seen.insert(texts.copyErrorMessageString(status).value_or(""));
  }
  for (std::int32_t status = protocol::errAuthorizationBadAddress;
       status <= protocol::errAuthorizationToolExecuteFailure; ++status) {
    seen.insert(texts.copyErrorMessageString(status).value_or(""));
  }
  // A shared sentence, or two codes without one, would collapse into one entry and leave fewer
  // than 14.
  EXPECT_EQ(seen.size(), 14u) << "each of the 14 codes needs a distinct text";
  EXPECT_EQ(seen.count(""), 0u) << "a code without a text";
}

TEST(AuthorizationStatusTexts, OtherStatusesHaveNone) {
  const AuthorizationStatusTexts texts;
  // Includes neighbours just outside the two ranges, such as -60012 and -60034.
  for (const std::int32_t status : {0, 17, -1, -4, -60000, -60012, -60030, -60034, INT_MIN, INT_MAX}) {
    EXPECT_EQ(texts.copyErrorMessageString(status), std::nullopt) << status;
  }
}

TEST(AuthorizationStatusTexts, ADenialWithoutATextGetsTheDecimalFallback) {
  const auto denial = protocol::PrivilegedHelperError::authorizationDenied(17);
  EXPECT_EQ(denial.errorDescription(AuthorizationStatusTexts()), "Administrator authorization was denied (17).");
  EXPECT_EQ(denial.replyStatus(), 17);
}

}  // namespace
