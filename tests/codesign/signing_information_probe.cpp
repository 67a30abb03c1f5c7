// Prints what the own-identity sources report for this very executable, one
// "key=value" line each, so that tests can run signed and unsigned copies.
#include <iostream>
#include <string>

#include "platform/codesign/proc_executable_path_source.h"
#include "platform/codesign/running_code_signing_information_source.h"

namespace {

// Without a default case, a compiler that warns about unhandled enumerators can point out a new
// one. The return after the switch covers values outside the named enumerators.
const char* failureName(helper::SigningInformationFailure failure) {
  switch (failure) {
    case helper::SigningInformationFailure::codeSignature: return "codeSignature";
    case helper::SigningInformationFailure::staticCode: return "staticCode";
    case helper::SigningInformationFailure::signingInformation: return "signingInformation";
  }
  return "unknown";
}

// The quotes let a reader tell an empty string, printed as key="", from an absent entry.
void printEntry(const helper::SigningInformation& information, const char* key) {
  const auto entry = information.find(key);
  if (entry == information.end()) {
    std::cout << key << " absent\n";
  } else if (const auto* text = std::get_if<std::string>(&entry->second)) {
    std::cout << key << "=\"" << *text << "\"\n";
  } else {
    std::cout << key << " not a string\n";
  }
}

}  // namespace

int main() {
  const helper::SigningInformationResult result =
      platform::codesign::RunningCodeSigningInformationSource().copyOwnSigningInformation();
  // A failure line takes the place of both entries. The path comes from a separate source and is
  // printed either way, and the exit status stays 0, so a caller has to read the output to notice
  // a failure.
  if (result.failure) {
    std::cout << "failure=" << failureName(*result.failure) << "\n";
  } else {
    printEntry(result.information, helper::kSecCodeInfoIdentifier);
    printEntry(result.information, helper::kSecCodeInfoTeamIdentifier);
  }
  std::cout << "path=" << platform::codesign::ProcExecutablePathSource().executablePath().value_or("(none)") << "\n";
  return 0;
}
