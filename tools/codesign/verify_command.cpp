#include <iostream>

#include "platform/codesign/anchor_store.h"
#include "platform/codesign/file_reading.h"
#include "platform/codesign/requirement_evaluation.h"
#include "tools/codesign/command_line.h"
#include "tools/codesign/commands.h"

namespace codesign_tool {

ExitStatus runVerify(const std::vector<std::string>& arguments) {
  const CommandLine line(arguments, {"anchors", "requirement"});
  const std::string path = line.onlyOperand();
  const codesign::AnchorStore anchors = codesign::AnchorStore::fromPath(line.required("anchors"));
  // Without a requirement the signature must still be valid and trusted.
  const std::string requirement = line.optional("requirement").value_or("anchor apple generic");

  const codesign::UniqueFd file = codesign::openForReading(path);
  const codesign::Verdict verdict = codesign::evaluateRequirement(file.get(), requirement, anchors);
  if (!verdict.satisfied) {
    std::cout << path << ": refused: " << verdict.reason << "\n";
    return kRefused;
  }
  std::cout << path << ": valid\n";
  return kSucceeded;
}

}  // namespace codesign_tool
