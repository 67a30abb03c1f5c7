#pragma once

#include <string>
#include <vector>

#include "protocol/bytes.h"
#include "platform/codesign/openssl_handles.h"
#include "platform/codesign/signing_identity.h"

namespace platform::codesign {

// A detached CMS SignedData over `content`, signed with SHA-256 by the
// identity's key, carrying its certificate and chain. DER bytes.
protocol::Bytes signDetached(protocol::ByteView content, const SigningIdentity& identity);

// A signature whose mathematics hold; nothing is yet said about trust.
struct CheckedSignature {
  X509Ptr signer;
  X509StackPtr includedCertificates;
};

// Checks that `signature` is one detached SignedData with exactly one signer
// whose signature over `content` is valid. Throws CryptoError otherwise.
CheckedSignature checkDetachedSignature(protocol::ByteView signature, protocol::ByteView content);

// The subjects (RFC 2253) of the certificates a signature carries, in the
// order it stores them; nothing is verified. Throws CryptoError when the
// bytes are not CMS SignedData.
std::vector<std::string> includedCertificateSubjects(protocol::ByteView signature);

}  // namespace platform::codesign
