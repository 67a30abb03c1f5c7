#pragma once

#include <string>
#include <string_view>

#include "platform/codesign/anchor_store.h"
#include "platform/codesign/requirement.h"

namespace platform::codesign {

// Whether code satisfies a requirement; when it does not, `reason` says why.
struct Verdict {
  bool satisfied = false;
  std::string reason;
};

// Evaluates a requirement on the code in an open file. Whatever the
// requirement says, the CMS signature over the code directory must verify
// and, last of all, the covered content must match the directory's digest
// (and be no longer than kMaxCoveredContentLength). In between each clause
// must hold: "anchor apple generic" asks for a signer trusted by `anchors`,
// "identifier" for the signed identifier, and "certificate leaf[subject.OU]"
// for the first OU of the signer's subject. Only code that passes everything
// else is hashed.
Verdict evaluateRequirement(int fd, const Requirement& requirement, const AnchorStore& anchors);

// The same for requirement text; text outside the supported subset refuses.
Verdict evaluateRequirement(int fd, std::string_view requirementText, const AnchorStore& anchors);

}  // namespace platform::codesign
