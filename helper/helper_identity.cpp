/*
 * Works out, on demand, the names and the requirement text that the helper takes from its own
 * signing information. The signing information is read once and cached; the two identifiers come
 * from its entries, and the remaining signature-based values are built from those identifiers.
 * Each getter calls the getters it depends on from inside its own once-only computation. These
 * dependencies must stay free of cycles, because a std::call_once that re-enters its own flag
 * deadlocks.
 */
#include "helper/helper_identity.h"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "helper/fatal_error.h"
#include "helper/text_pieces.h"

namespace helper {
namespace {

FatalErrorSite siteOf(SigningInformationFailure failure) {
  switch (failure) {
    case SigningInformationFailure::codeSignature:
      return kFatalUnableToReadCodeSignature;
    case SigningInformationFailure::staticCode:
      return kFatalUnableToReadStaticCode;
    case SigningInformationFailure::signingInformation:
      return kFatalUnableToReadSigningInformation;
  }
  // Reached by a value that no case names, so the function still returns a site for it.
  return kFatalUnableToReadSigningInformation;
}

// Has the same cases and the same fallback as siteOf; change both together so that the site and
// the text of a report agree.
const char* messageOf(SigningInformationFailure failure) {
  switch (failure) {
    case SigningInformationFailure::codeSignature:
      return "Unable to read helper code signature";
    case SigningInformationFailure::staticCode:
      return "Unable to read helper static code";
    case SigningInformationFailure::signingInformation:
      return "Unable to read helper signing information";
  }
  return "Unable to read helper signing information";
}

template <typename OnceSlot, typename Compute>
const std::string& readOnce(OnceSlot& slot, Compute compute) {
  // If compute throws, the flag stays unset and the next reader tries again. Otherwise call_once
  // makes the stored value visible to every later reader.
  std::call_once(slot.once, [&] { slot.value = compute(); });
  return slot.value;
}

}  // namespace

std::string deriveClientIdentifier(std::string_view helperIdentifier) {
  const std::vector<std::string_view> pieces = nonEmptyPieces(helperIdentifier, '.');
  std::string clientIdentifier;
  // Written as index + 1 because size() - 1 would wrap around to a huge number when there are no
  // pieces. "com.example.tool.helper" has four pieces, so the first three give "com.example.tool".
  for (std::size_t index = 0; index + 1 < pieces.size(); ++index) {
    if (index > 0) {
      clientIdentifier += '.';
    }
    clientIdentifier += pieces[index];
  }
  return clientIdentifier;
}

// The clauses are joined by "and", so the identifier and the team must both match.
std::string makeClientRequirement(std::string_view clientIdentifier, std::string_view helperTeamIdentifier) {
  std::string requirement = "anchor apple generic and identifier \"";
  requirement += clientIdentifier;
  requirement += "\" and certificate leaf[subject.OU] = \"";
  requirement += helperTeamIdentifier;
  requirement += '"';
  return requirement;
}

std::string makeAuthorizationRightName(std::string_view helperIdentifier) {
  return std::string(helperIdentifier) + ".modify-system-display-configuration";
}

HelperIdentity::HelperIdentity(const SigningInformationSource& signingInformation,
                               const ExecutablePathSource& executablePath)
    : signingInformationSource_(signingInformation), executablePathSource_(executablePath) {}

const SigningInformation& HelperIdentity::helperSigningInformation() const {
  std::call_once(signingInformationOnce_, [this] {
    SigningInformationResult result = signingInformationSource_.copyOwnSigningInformation();
    // A failure ends the process here, before anything is stored, so the cached information is
    // from a successful read.
    if (result.failure) {
      fatalError(siteOf(*result.failure), messageOf(*result.failure));
    }
    signingInformation_ = std::move(result.information);
  });
  return signingInformation_;
}

std::string HelperIdentity::readIdentityEntry(const char* key) const {
  const SigningInformation& information = helperSigningInformation();
  const auto entry = information.find(key);
  // A missing entry, an entry of another type and an empty string are all handled alike. The
  // dereference below relies on fatalError not returning.
  const std::string* text = entry == information.end() ? nullptr : std::get_if<std::string>(&entry->second);
  if (text == nullptr || text->empty()) {
    fatalError(kFatalMissingSigningInformation, "Missing helper signing information");
  }
  return *text;
}

const std::string& HelperIdentity::helperIdentifier() const {
  return readOnce(helperIdentifier_, [this] { return readIdentityEntry(kSecCodeInfoIdentifier); });
}

const std::string& HelperIdentity::helperTeamIdentifier() const {
  return readOnce(helperTeamIdentifier_, [this] { return readIdentityEntry(kSecCodeInfoTeamIdentifier); });
}

const std::string& HelperIdentity::clientIdentifier() const {
  return readOnce(clientIdentifier_, [this] { return deriveClientIdentifier(helperIdentifier()); });
}

const std::string& HelperIdentity::clientRequirement() const {
  return readOnce(clientRequirement_, [this] { return makeClientRequirement(clientIdentifier(), helperTeamIdentifier()); });
}

const std::string& HelperIdentity::authorizationRightName() const {
  return readOnce(authorizationRightName_, [this] { return makeAuthorizationRightName(helperIdentifier()); });
}

const std::string& HelperIdentity::helperExecutableURL() const {
  return readOnce(helperExecutableURL_, [this] {
    std::optional<std::string> path = executablePathSource_.executablePath();
    if (!path) {
      fatalError(kFatalUnableToLocateExecutable, "Unable to locate helper executable");
    }
    // The move is needed to avoid a copy, because *path is not itself a local variable that would
    // be moved implicitly.
    return std::move(*path);
  });
}

}  // namespace helper
