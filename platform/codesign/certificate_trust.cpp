/*
 * Decides whether a signer is acceptable by building its chain first and then checking what the
 * leaf may be used for. Both steps return a reason on failure and nullopt on success, and the
 * first reason found is the answer.
 */
#include "platform/codesign/certificate_trust.h"

#include <openssl/x509v3.h>

namespace platform::codesign {
namespace {

std::optional<std::string> chainFailure(const ValidatedCode& code, const AnchorStore& anchors) {
  if (anchors.empty()) return anchors.distrustReason().value_or("no trusted code-signing anchors are installed");
  X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!context ||
      X509_STORE_CTX_init(context.get(), anchors.store(), code.leaf.get(), code.includedCertificates.get()) != 1) {
    return CryptoError("cannot prepare certificate verification").what();
  }
  // RFC 5280 as written: among other things every CA, the anchor included,
  // must say CA:TRUE in critical basic constraints.
  X509_STORE_CTX_set_flags(context.get(), X509_V_FLAG_X509_STRICT);
  if (X509_verify_cert(context.get()) == 1) return std::nullopt;
  return std::string("signer certificate does not chain to a trusted anchor: ") +
         X509_verify_cert_error_string(X509_STORE_CTX_get_error(context.get()));
}

std::optional<std::string> purposeFailure(X509* leaf) {
  // The flag must be tested too: without the extension OpenSSL returns all bits set for the
  // extended usage, which would look like codeSigning.
  const bool codeSigningUsage = (X509_get_extension_flags(leaf) & EXFLAG_XKUSAGE) != 0 &&
                                (X509_get_extended_key_usage(leaf) & XKU_CODE_SIGN) != 0;
  if (!codeSigningUsage) return "signer certificate is not meant for code signing (no codeSigning usage)";
  // Here the all-bits-set value for a missing key usage extension is wanted: a leaf that states no
  // key usage passes.
  if ((X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE) == 0) {
    return "signer certificate does not allow digital signatures";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> untrustedSignerReason(const ValidatedCode& code, const AnchorStore& anchors) {
  if (auto failure = chainFailure(code, anchors)) return failure;
  return purposeFailure(code.leaf.get());
}

}  // namespace platform::codesign
