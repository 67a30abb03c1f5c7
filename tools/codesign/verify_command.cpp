#include <iostream>
#include <optional>
#include <variant>

#include "helper/helper_identity.h"
#include "platform/codesign/anchor_store.h"
#include "platform/codesign/file_reading.h"
#include "platform/codesign/file_signing_information.h"
#include "platform/codesign/requirement_evaluation.h"
#include "tools/codesign/command_line.h"
#include "tools/codesign/commands.h"

namespace codesign_tool {
namespace {

// A requirement's string, quoted as the requirement language reads it.
std::string quoted(const std::string& text) {
  std::string result = "\"";
  for (const char character : text) {
    if (character == '"' || character == '\\') result += '\\';
    result += character;
  }
  return result + '"';
}

std::optional<std::string> entryOf(const helper::SigningInformation& information, const char* key) {
  const auto entry = information.find(key);
  const std::string* text = entry == information.end() ? nullptr : std::get_if<std::string>(&entry->second);
  if (text == nullptr || text->empty()) return std::nullopt;
  return *text;
}

// What is checked, and why a file that satisfies the requirement is still
// refused (the helper's own start-up needs a team), if it is.
struct Check {
  std::string requirement;
  bool needsTeam = false;
};

// --helper ID: what the helper needs of itself to start as ID and admit its
// client: a trusted signature for ID that states a team.
// --client-of HELPER: the requirement that HELPER, as signed, sets its peers.
Check checkFor(const CommandLine& line) {
  const std::optional<std::string> helperIdentifier = line.optional("helper");
  const std::optional<std::string> clientOf = line.optional("client-of");
  const std::optional<std::string> requirement = line.optional("requirement");
  if ((helperIdentifier ? 1 : 0) + (clientOf ? 1 : 0) + (requirement ? 1 : 0) > 1) {
    throw UsageError("give one of --requirement, --helper and --client-of");
  }
  if (helperIdentifier) return {"anchor apple generic and identifier " + quoted(*helperIdentifier), true};
  if (clientOf) {
    const helper::SigningInformation helperSigning =
        platform::codesign::readSigningInformation(platform::codesign::openForReading(*clientOf).get());
    const std::optional<std::string> identifier = entryOf(helperSigning, helper::kSecCodeInfoIdentifier);
    const std::optional<std::string> team = entryOf(helperSigning, helper::kSecCodeInfoTeamIdentifier);
    if (!identifier || !team) {
      throw std::runtime_error(*clientOf + " is not signed with an identifier and a team: the helper would not start");
    }
    return {helper::makeClientRequirement(helper::deriveClientIdentifier(*identifier), *team)};
  }
  // Without a requirement the signature must still be valid and trusted.
  return {requirement.value_or("anchor apple generic")};
}

}  // namespace

ExitStatus runVerify(const std::vector<std::string>& arguments) {
  const CommandLine line(arguments, {"anchors", "requirement", "helper", "client-of"});
  const std::string path = line.onlyOperand();
  const platform::codesign::AnchorStore anchors = platform::codesign::AnchorStore::fromPath(line.required("anchors"));
  const Check check = checkFor(line);

  const helper::FileDescriptor file = platform::codesign::openForReading(path);
  const platform::codesign::Verdict verdict =
      platform::codesign::evaluateRequirement(file.get(), check.requirement, anchors);
  if (!verdict.satisfied) {
    std::cout << path << ": refused: " << verdict.reason << "\n";
    return kRefused;
  }
  if (check.needsTeam &&
      !entryOf(platform::codesign::readSigningInformation(file.get()), helper::kSecCodeInfoTeamIdentifier)) {
    std::cout << path << ": refused: signed without a team identifier (the helper would end with \"Missing helper "
                         "signing information\")\n";
    return kRefused;
  }
  std::cout << path << ": valid\n";
  return kSucceeded;
}

}  // namespace codesign_tool
