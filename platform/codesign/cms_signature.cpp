/*
 * Creates and checks detached CMS signatures with OpenSSL. Signing builds an open structure, adds
 * the one signer and then finalises it over the content; checking decodes the bytes strictly,
 * verifies them against the content and hands back the signer with the carried certificates. Both
 * functions that read a signature go through decodeSignedData, so they refuse the same malformed
 * input.
 */
#include "platform/codesign/cms_signature.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

namespace platform::codesign {
namespace {

// CMS_BINARY keeps line endings as they are, and CMS_PARTIAL leaves the structure open so that a
// signer can be added before CMS_final.
constexpr unsigned int kSignFlags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;

CmsPtr decodeSignedData(protocol::ByteView signature) {
  const unsigned char* cursor = signature.data();
  CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(signature.size())));
  if (!cms) throw CryptoError("The signature is not a DER-encoded CMS structure");
  // The decoder moves cursor past what it parsed and ignores the rest: a 100-byte structure in a
  // 104-byte input leaves it 4 bytes short of the end.
  if (cursor != signature.data() + signature.size()) throw CryptoError("The signature has trailing bytes");
  if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
    throw CryptoError("The signature is not CMS SignedData");
  }
  if (CMS_is_detached(cms.get()) != 1) throw CryptoError("The signature is not detached");
  if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) {
    throw CryptoError("The signature does not have exactly one signer");
  }
  return cms;
}

std::string subjectText(X509* certificate) {
  BioPtr text(BIO_new(BIO_s_mem()));
  if (!text || X509_NAME_print_ex(text.get(), X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253) < 0) {
    throw CryptoError("Cannot print a certificate subject");
  }
  char* data = nullptr;
  const long length = BIO_get_mem_data(text.get(), &data);
  // The data belongs to the BIO and has no terminating NUL, so it is copied by length before the
  // BIO goes.
  return std::string(data, static_cast<std::size_t>(length));
}

// CMS_verify copies a plain memory BIO into one of its own and, in OpenSSL
// 3.0, leaks that copy on some failures. A buffering filter on top keeps it
// from taking that path.
BioPtr bufferedMemoryBioOver(protocol::ByteView content) {
  BioPtr buffer(BIO_new(BIO_f_buffer()));
  if (!buffer) throw CryptoError("Cannot allocate a buffer");
  BIO_push(buffer.get(), memoryBioOver(content).release());
  return buffer;
}

}  // namespace

protocol::Bytes signDetached(protocol::ByteView content, const SigningIdentity& identity) {
  BioPtr data = memoryBioOver(content);
  CmsPtr cms(CMS_sign(nullptr, nullptr, identity.chain.get(), nullptr, kSignFlags));
  if (!cms) throw CryptoError("Cannot create the signature");
  if (CMS_add1_signer(cms.get(), identity.certificate.get(), identity.key.get(), EVP_sha256(), kSignFlags) ==
      nullptr) {
    throw CryptoError("Cannot add the signer");
  }
  if (CMS_final(cms.get(), data.get(), nullptr, kSignFlags) != 1) throw CryptoError("Cannot sign");
  unsigned char* der = nullptr;
  const int length = i2d_CMS_ContentInfo(cms.get(), &der);
  if (length <= 0) throw CryptoError("Cannot encode the signature");
  protocol::Bytes bytes(der, der + length);
  // OpenSSL allocated der because it was null on entry, so its own free function must release it.
  OPENSSL_free(der);
  return bytes;
}

CheckedSignature checkDetachedSignature(protocol::ByteView signature, protocol::ByteView content) {
  CmsPtr cms = decodeSignedData(signature);
  BioPtr data = bufferedMemoryBioOver(content);
  // Trust is judged separately, against the anchors the caller chose.
  if (CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr, CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1) {
    throw CryptoError("The signature does not verify");
  }
  STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
  X509* signer = sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
  // The stack only borrows its certificates from cms, so the signer needs a reference of its own
  // to outlive it; freeing the stack below leaves the certificates alone.
  if (signer != nullptr) X509_up_ref(signer);
  sk_X509_free(signers);
  if (signer == nullptr) throw CryptoError("The signature names no signer certificate");
  return CheckedSignature{X509Ptr(signer), X509StackPtr(CMS_get1_certs(cms.get()))};
}

std::vector<std::string> includedCertificateSubjects(protocol::ByteView signature) {
  CmsPtr cms = decodeSignedData(signature);
  X509StackPtr certificates(CMS_get1_certs(cms.get()));
  std::vector<std::string> subjects;
  // With no certificates the stack is null and sk_X509_num gives -1, so the loop does not run.
  for (int i = 0; i < sk_X509_num(certificates.get()); ++i) {
    subjects.push_back(subjectText(sk_X509_value(certificates.get(), i)));
  }
  return subjects;
}

}  // namespace platform::codesign
