/*
 * Reads PEM certificates from a file or from memory: either source becomes a BIO that one shared
 * loop drains into owned handles.
 */
#include "platform/codesign/pem_certificates.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cerrno>

#include "protocol/platform_error.h"

namespace platform::codesign {

BioPtr openPemFile(const std::string& path) {
  // Cleared so that a failure that sets no errno is reported as EIO, not as an earlier call's
  // error.
  errno = 0;
  BioPtr file(BIO_new_file(path.c_str(), "re"));  // "e": close-on-exec
  if (!file) {
    // The exception below carries errno, so reasons left queued would surface in a later
    // CryptoError.
    ERR_clear_error();
    throw protocol::PlatformError::fromErrno("Cannot open \"" + path + "\"", errno != 0 ? errno : EIO);
  }
  return file;
}

namespace {

std::vector<X509Ptr> certificatesIn(BIO* pem, const std::string& name) {
  std::vector<X509Ptr> certificates;
  while (X509* certificate = PEM_read_bio_X509(pem, nullptr, nullptr, nullptr)) {
    certificates.emplace_back(certificate);
  }
  ERR_clear_error();  // the read that ends the loop always leaves "no start line"
  if (certificates.empty()) throw CryptoError("No PEM certificate in \"" + name + "\"");
  return certificates;
}

}  // namespace

std::vector<X509Ptr> readPemCertificates(const std::string& path) {
  const BioPtr file = openPemFile(path);
  return certificatesIn(file.get(), path);
}

std::vector<X509Ptr> readPemCertificates(protocol::ByteView pem, const std::string& name) {
  // The temporary BIO lives until the call returns, and the parsed certificates do not refer to
  // it.
  return certificatesIn(memoryBioOver(pem).get(), name);
}

}  // namespace platform::codesign
