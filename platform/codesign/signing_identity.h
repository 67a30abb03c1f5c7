#pragma once

#include <string>
#include <vector>

#include "platform/codesign/openssl_handles.h"

namespace platform::codesign {

// What a signer brings: the leaf certificate, its private key and the
// certificates between the leaf and a trusted anchor.
struct SigningIdentity {
  X509Ptr certificate;
  EvpPkeyPtr key;
  X509StackPtr chain;
};

// Loads PEM files. Throws protocol::PlatformError when a file cannot be read
// and CryptoError when its content is unusable or the key does not belong to
// the certificate.
SigningIdentity loadSigningIdentity(const std::string& certificatePath, const std::string& keyPath,
                                    const std::vector<std::string>& chainPaths);

}  // namespace platform::codesign
