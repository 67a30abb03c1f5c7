/*
 * Turns the command line into a signing request and an identity, signs the file and reports the
 * result. Options are all read before signFile runs, so a missing or repeated one fails before
 * anything is signed; only --chain may be repeated.
 */
#include <iostream>

#include "platform/codesign/file_signer.h"
#include "tools/codesign/command_line.h"
#include "tools/codesign/commands.h"

namespace codesign_tool {

ExitStatus runSign(const std::vector<std::string>& arguments) {
  const CommandLine line(arguments, {"identifier", "team", "certificate", "key", "chain", "output"});
  const std::string input = line.onlyOperand();
  const platform::codesign::SigningRequest request{line.required("identifier"), line.optional("team")};
  const platform::codesign::SigningIdentity identity =
      platform::codesign::loadSigningIdentity(line.required("certificate"), line.required("key"), line.all("chain"));
  // Without --output, input and output are the same path.
  const std::string output = line.optional("output").value_or(input);
  platform::codesign::signFile(input, output, request, identity);
  std::cout << output << ": signed as \"" << request.identifier << "\"";
  if (request.teamIdentifier) std::cout << " for team \"" << *request.teamIdentifier << "\"";
  std::cout << "\n";
  return kSucceeded;
}

}  // namespace codesign_tool
