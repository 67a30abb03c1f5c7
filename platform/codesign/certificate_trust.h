#pragma once

#include <optional>
#include <string>

#include "platform/codesign/anchor_store.h"
#include "platform/codesign/validated_code.h"

namespace platform::codesign {

// Whether the signer of validated code is trusted for code signing: its
// certificate chains (through the certificates the signature carries) to one
// of the anchors under OpenSSL's strict X.509 rules (every CA, the anchor
// included, has basicConstraints CA:TRUE), every certificate is valid now,
// and the leaf is meant for code signing (extended key usage codeSigning,
// and digitalSignature when it states key usages). Gives the reason when it
// is not, also when the anchors were set aside as untrustworthy.
std::optional<std::string> untrustedSignerReason(const ValidatedCode& code, const AnchorStore& anchors);

}  // namespace platform::codesign
