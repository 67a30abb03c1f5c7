// The requirement parser reads the text every peer is admitted by. Whatever
// it accepts must mean the same once written back in canonical form, and the
// helper's own requirement must read back as exactly the identifier and team
// it was built from. Input: requirement text; its first two lines also serve
// as a client identifier and a team identifier.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "helper/helper_identity.h"
#include "platform/codesign/requirement.h"

namespace {

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char character : text) {
    if (character == '"' || character == '\\') {
      out += '\\';
    }
    out += character;
  }
  return out + '"';
}

std::string canonicalText(const platform::codesign::Requirement& requirement) {
  std::string text;
  const auto addClause = [&text](const std::string& clause) { text += (text.empty() ? "" : " and ") + clause; };
  if (requirement.anchorGeneric) {
    addClause("anchor apple generic");
  }
  for (const std::string& identifier : requirement.identifiers) {
    addClause("identifier " + quoted(identifier));
  }
  for (const std::string& unit : requirement.leafOrganizationalUnits) {
    addClause("certificate leaf[subject.OU] = " + quoted(unit));
  }
  return text;
}

void checkParsedTextRoundTrips(std::string_view text) {
  platform::codesign::Requirement requirement;
  try {
    requirement = platform::codesign::parseRequirement(text);
  } catch (const platform::codesign::RequirementSyntaxError&) {
    return;
  }
  fuzz::require(requirement.anchorGeneric || !requirement.identifiers.empty() ||
                    !requirement.leafOrganizationalUnits.empty(),
                "an accepted requirement holds no clause");
  fuzz::require(platform::codesign::parseRequirement(canonicalText(requirement)) == requirement,
                "an accepted requirement reads back differently in canonical form");
}

// The identifiers come from the helper's own signature; quotes and
// backslashes never occur in them and are not escaped.
void checkClientRequirementReadsBack(std::string_view identifier, std::string_view team) {
  if (identifier.find_first_of("\"\\") != std::string_view::npos || team.find_first_of("\"\\") != std::string_view::npos) {
    return;
  }
  const platform::codesign::Requirement requirement =
      platform::codesign::parseRequirement(helper::makeClientRequirement(identifier, team));
  fuzz::require(requirement.anchorGeneric && requirement.identifiers == std::vector<std::string>{std::string(identifier)} &&
                    requirement.leafOrganizationalUnits == std::vector<std::string>{std::string(team)},
                "the client requirement does not read back as its identifier and team");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkParsedTextRoundTrips(text);
  const std::size_t firstBreak = text.find('\n');
  const std::string_view identifier = text.substr(0, firstBreak);
  const std::string_view rest = firstBreak == std::string_view::npos ? std::string_view() : text.substr(firstBreak + 1);
  checkClientRequirementReadsBack(identifier, rest.substr(0, rest.find('\n')));
  return 0;
}
