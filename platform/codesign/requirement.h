#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::codesign {

// The part of the code-signing requirement language the helper uses:
//   requirement := clause ("and" clause)*
//   clause      := "anchor" "apple" "generic"
//                | "identifier" STRING
//                | "certificate" "leaf" "[" "subject.OU" "]" "=" STRING
// STRING is double-quoted; a backslash makes the next character literal.
// Every clause must hold.
struct Requirement {
  bool anchorGeneric = false;
  std::vector<std::string> identifiers;
  std::vector<std::string> leafOrganizationalUnits;

  bool operator==(const Requirement&) const = default;
};

// Anything outside the subset is refused, never read as a weaker requirement.
class RequirementSyntaxError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

Requirement parseRequirement(std::string_view text);

}  // namespace platform::codesign
