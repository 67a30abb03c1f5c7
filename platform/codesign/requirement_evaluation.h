#pragma once

#include <string>
#include <string_view>

#include "platform/codesign/anchor_store.h"
#include "platform/codesign/requirement.h"

namespace codesign {

// Whether code satisfies a requirement; when it does not, `reason` says why.
struct Verdict {
  bool satisfied = false;
  std::string reason;
};

// Evaluates a requirement on the code in an open file. The signature must
// be valid whatever the requirement says (content digest and CMS signature);
// then each clause must hold: "anchor apple generic" asks for a signer
// trusted by `anchors`, "identifier" for the signed identifier, and
// "certificate leaf[subject.OU]" for the first OU of the signer's subject.
Verdict evaluateRequirement(int fd, const Requirement& requirement, const AnchorStore& anchors);

// The same for requirement text; text outside the supported subset refuses.
Verdict evaluateRequirement(int fd, std::string_view requirementText, const AnchorStore& anchors);

}  // namespace codesign
