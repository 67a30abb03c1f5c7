/*
 * Checks the text and the status number that each kind of PrivilegedHelperError gives for a reply.
 * A denial looks up its text by status through a StatusTextSource and falls back to a sentence
 * with the number, while the other kinds produce their text without asking. The source used here
 * counts the questions, so the tests can show when it is asked and that its answers are not kept.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "helper/protocol_types.h"

namespace helper {
namespace {

// Knows texts for some statuses, counts how often it is asked, and can change
// its answers between questions.
class TableStatusTexts final : public protocol::StatusTextSource {
 public:
  std::optional<std::string> copyErrorMessageString(std::int32_t status) const override {
    ++questions;
    const auto text = texts.find(status);
    return text == texts.end() ? std::nullopt : std::optional<std::string>(text->second);
  }

  std::map<std::int32_t, std::string> texts;
  // Has to be mutable because the lookup that raises it is const.
  mutable int questions = 0;
};

struct ExpectedReply {
  const char* name;
  PrivilegedHelperError error;
  std::string message;
  std::int32_t status;
};

TEST(PrivilegedHelperErrorTest, EachCaseHasItsMessageAndReplyStatus) {
  TableStatusTexts statusTexts;
  // This is the one status with a text, so the denials with 17, -4 and INT32_MIN take the fallback
  // sentence, and the one with -60005 gives the platform's text alone, without the number. The
  // other kinds reply with status 0, and a tool's message or a path is passed on unchanged, even
  // when empty.
  statusTexts.texts[-60005] = "The authorization was denied by policy.";
  const std::vector<ExpectedReply> cases = {
      {"denial without a text", PrivilegedHelperError::authorizationDenied(17),
       "Administrator authorization was denied (17).", 17},
      {"negative denial without a text", PrivilegedHelperError::authorizationDenied(-4),
       "Administrator authorization was denied (-4).", -4},
      {"lowest status", PrivilegedHelperError::authorizationDenied(INT32_MIN),
       "Administrator authorization was denied (-2147483648).", INT32_MIN},
      {"denial with the platform's text", PrivilegedHelperError::authorizationDenied(-60005),
       "The authorization was denied by policy.", -60005},
      {"tool failure", PrivilegedHelperError::operationFailed("defaults failed (1): no such key"),
       "defaults failed (1): no such key", 0},
      {"empty tool failure", PrivilegedHelperError::operationFailed(""), "", 0},
      {"profile path", PrivilegedHelperError::invalidColorSyncProfilePath("../Profiles/../x.icc"),
       "The path is not an allowed ColorSync profile path: ../Profiles/../x.icc", 0},
      {"empty profile path", PrivilegedHelperError::invalidColorSyncProfilePath(""),
       "The path is not an allowed ColorSync profile path: ", 0},
      {"authorization", PrivilegedHelperError::invalidAuthorization(), "The administrator authorization is invalid.", 0},
      {"identifier", PrivilegedHelperError::invalidDisplayIdentifier(), "The display identifier is invalid.", 0},
      {"override", PrivilegedHelperError::invalidDisplayOverride(), "The display override is invalid.", 0},
  };
  for (const ExpectedReply& expected : cases) {
    SCOPED_TRACE(expected.name);
    EXPECT_EQ(expected.error.errorDescription(statusTexts), expected.message);
    EXPECT_EQ(expected.error.replyStatus(), expected.status);
  }
}

TEST(PrivilegedHelperErrorTest, DenialTextIsAskedForAfreshEachTime) {
  TableStatusTexts statusTexts;
  const PrivilegedHelperError denial = PrivilegedHelperError::authorizationDenied(-60006);
  EXPECT_EQ(denial.errorDescription(statusTexts), "Administrator authorization was denied (-60006).");
  // The same error object is described before and after this entry is added, so a text stored by
  // the first call would show up as the old sentence.
  statusTexts.texts[-60006] = "The user canceled.";
  EXPECT_EQ(denial.errorDescription(statusTexts), "The user canceled.");
  EXPECT_EQ(statusTexts.questions, 2);
}

TEST(PrivilegedHelperErrorTest, OnlyDenialsAskThePlatformForAText) {
  TableStatusTexts statusTexts;
  // 0 is the reply status of errors that are not denials. If either error below were looked up by
  // it, this text or the question count would give it away.
  statusTexts.texts[0] = "must not be used";
  EXPECT_EQ(PrivilegedHelperError::operationFailed("tool").errorDescription(statusTexts), "tool");
  EXPECT_EQ(PrivilegedHelperError::invalidAuthorization().errorDescription(statusTexts),
            "The administrator authorization is invalid.");
  EXPECT_EQ(statusTexts.questions, 0);
}

}  // namespace
}  // namespace helper
