/*
 * Judges the code in an open file against a requirement and reports the outcome as a Verdict. The
 * text overload parses and then calls the other one, which validates the signature, looks for the
 * first unmet clause and finally compares the covered content. A CodeRefusal or a syntax error
 * becomes a refusal carrying its message; other exceptions are not caught here.
 */
#include "platform/codesign/requirement_evaluation.h"

#include <openssl/objects.h>

#include <optional>

#include "platform/codesign/certificate_trust.h"
#include "platform/codesign/validated_code.h"

namespace platform::codesign {
namespace {

// The search starts at -1, before the first entry, and stops at the first OU: a subject with OU
// "A" and then OU "B" yields "A".
std::optional<std::string> leafOrganizationalUnit(X509* leaf) {
  X509_NAME* subject = X509_get_subject_name(leaf);
  const int index = X509_NAME_get_index_by_NID(subject, NID_organizationalUnitName, -1);
  if (index < 0) return std::nullopt;
  unsigned char* utf8 = nullptr;
  // OpenSSL allocates the UTF-8 buffer, which is freed after the copy. Conversion lets
  // certificates with different string encodings compare alike.
  const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, index)));
  if (length < 0) return std::nullopt;
  // Built from the length, not up to a terminator, so a zero byte inside the OU stays in the
  // string and a longer value cannot compare equal to its beginning.
  std::string unit(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return unit;
}

Verdict refuse(std::string reason) { return Verdict{false, std::move(reason)}; }

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// The first clause that the signed code directory and its signer do not meet.
std::optional<std::string> unmetClause(const ValidatedCode& code, const Requirement& requirement,
                                       const AnchorStore& anchors) {
  if (requirement.anchorGeneric) {
    if (auto reason = untrustedSignerReason(code, anchors)) return reason;
  }
  // The code has one signed identifier and each clause must equal it, so two clauses with
  // different identifiers can never both hold.
  for (const std::string& identifier : requirement.identifiers) {
    if (code.codeDirectory.identifier != identifier) {
      return "identifier " + quoted(code.codeDirectory.identifier) + " is not " + quoted(identifier);
    }
  }
  for (const std::string& wanted : requirement.leafOrganizationalUnits) {
    const std::optional<std::string> unit = leafOrganizationalUnit(code.leaf.get());
    if (!unit) return "signer certificate has no subject OU; " + quoted(wanted) + " is required";
    if (*unit != wanted) return "signer certificate OU " + quoted(*unit) + " is not " + quoted(wanted);
  }
  return std::nullopt;
}

}  // namespace

// The signature, the signer and the clauses are judged on the block alone;
// the covered content, whose length the file's maker chose, is read only
// for code that has passed all of them.
Verdict evaluateRequirement(int fd, const Requirement& requirement, const AnchorStore& anchors) {
  try {
    const ValidatedCode code = validateSignature(fd);
    if (auto reason = unmetClause(code, requirement, anchors)) return refuse(*reason);
    requireCoveredContentMatches(fd, code.codeDirectory);
  } catch (const CodeRefusal& refusal) {
    return refuse(refusal.what());
  }
  return Verdict{true, ""};
}

Verdict evaluateRequirement(int fd, std::string_view requirementText, const AnchorStore& anchors) {
  try {
    // Parsing finishes before the call, so malformed text refuses without the file being read.
    return evaluateRequirement(fd, parseRequirement(requirementText), anchors);
  } catch (const RequirementSyntaxError& error) {
    return refuse(error.what());
  }
}

}  // namespace platform::codesign
