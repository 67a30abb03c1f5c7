/*
 * Loads a signer's certificate, private key and chain from PEM files through OpenSSL. The key is
 * matched against the certificate before the chain files are opened, and a failure at any step
 * throws instead of returning a partial identity.
 */
#include "platform/codesign/signing_identity.h"

#include <openssl/pem.h>

#include "platform/codesign/pem_certificates.h"

namespace platform::codesign {
namespace {

EvpPkeyPtr readPemPrivateKey(const std::string& path) {
  const BioPtr file = openPemFile(path);
  EvpPkeyPtr key(PEM_read_bio_PrivateKey(file.get(), nullptr, nullptr, nullptr));
  if (!key) throw CryptoError("No usable PEM private key in \"" + path + "\"");
  return key;
}

}  // namespace

SigningIdentity loadSigningIdentity(const std::string& certificatePath, const std::string& keyPath,
                                    const std::vector<std::string>& chainPaths) {
  SigningIdentity identity;
  // The first certificate in the file is the leaf; others in the same file are not added to the
  // chain.
  identity.certificate = std::move(readPemCertificates(certificatePath).front());
  identity.key = readPemPrivateKey(keyPath);
  if (X509_check_private_key(identity.certificate.get(), identity.key.get()) != 1) {
    throw CryptoError("The private key in \"" + keyPath + "\" does not belong to the certificate");
  }
  identity.chain.reset(sk_X509_new_null());
  if (!identity.chain) throw CryptoError("Cannot allocate a certificate list");
  for (const std::string& path : chainPaths) {
    for (X509Ptr& certificate : readPemCertificates(path)) {
      if (sk_X509_push(identity.chain.get(), certificate.get()) == 0) {
        throw CryptoError("Cannot allocate a certificate list");
      }
      // The stack keeps the pointer without taking a reference of its own. Ownership is given up
      // only after a successful push: releasing earlier would leak the certificate on failure, and
      // not releasing would free it twice.
      certificate.release();
    }
  }
  return identity;
}

}  // namespace platform::codesign
