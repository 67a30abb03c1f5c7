/*
 * Checks parseRequirement on a full requirement text, on loose but legal spellings, and on texts
 * it must refuse with RequirementSyntaxError. Results are compared as whole Requirement values, so
 * an unexpected extra clause fails too.
 */
#include <gtest/gtest.h>

#include "platform/codesign/requirement.h"

namespace platform::codesign {
namespace {

TEST(RequirementTest, ParsesTheClientRequirement) {
  const Requirement requirement =
      parseRequirement(R"(anchor apple generic and identifier "one.two" and certificate leaf[subject.OU] = "TEAM1")");
  EXPECT_EQ(requirement, (Requirement{true, {"one.two"}, {"TEAM1"}}));
}

TEST(RequirementTest, AcceptsAnyOrderSpacingEscapesAndEmptyStrings) {
  EXPECT_EQ(parseRequirement(R"(certificate leaf [ subject.OU ]="A\"B\\"   and identifier "")"),
            (Requirement{false, {""}, {"A\"B\\"}}));
  EXPECT_EQ(parseRequirement("anchor apple generic"), (Requirement{true, {}, {}}));
}

TEST(RequirementTest, RefusesEverythingOutsideTheSubset) {
  // A good beginning does not save a text: a dangling "and", or two clauses without "and" between
  // them, must not yield a partial requirement.
  const char* texts[] = {
      "",
      "anchor apple",
      "anchor apple generic and",
      "anchor apple generic or identifier \"x\"",
      "anchor trusted",
      "identifier x",
      "identifier \"unterminated",
      "identifier \"x\" identifier \"y\"",
      "certificate leaf[subject.CN] = \"x\"",
      "certificate root[subject.OU] = \"x\"",
      "certificate leaf[subject.OU] \"x\"",
      "!identifier \"x\"",
      "(identifier \"x\")",
      "info[CFBundleVersion] = \"1\"",
      "entitlement[\"x\"] exists",
      "anchor apple generic and certificate 1[field.1.2.3] exists",
  };
  for (const char* text : texts) {
    EXPECT_THROW(parseRequirement(text), RequirementSyntaxError) << text;
  }
}

}  // namespace
}  // namespace platform::codesign
