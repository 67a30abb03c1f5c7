/*
 * Checks signed code in two separate steps: the signature over the code directory, then the
 * covered content against the digest in that directory. The second step relies on a directory
 * returned by the first, since the digest means nothing until its signature has verified. Format,
 * read and crypto errors are rethrown as CodeRefusal, with a prefix that tells them apart.
 */
#include "platform/codesign/validated_code.h"

#include <string>

#include "protocol/platform_error.h"
#include "platform/codesign/cms_signature.h"
#include "platform/codesign/file_digest.h"
#include "platform/codesign/signature_format_error.h"
#include "platform/codesign/signed_file.h"

namespace platform::codesign {
namespace {

SignatureBlock readBlock(int fd) {
  try {
    SignedFileLayout layout = readSignedFileLayout(fd);
    // Neither handler below catches CodeRefusal, so this message goes out without a prefix.
    if (!layout.block) throw CodeRefusal("code is not signed");
    return std::move(*layout.block);
  } catch (const SignatureFormatError& error) {
    throw CodeRefusal(std::string("code signature is damaged: ") + error.what());
  } catch (const protocol::PlatformError& error) {
    throw CodeRefusal(std::string("code cannot be read: ") + error.what());
  }
}

}  // namespace

ValidatedCode validateSignature(int fd) {
  SignatureBlock block = readBlock(fd);
  try {
    // Verifies the raw bytes as read from the file. The directory returned below was decoded from
    // these same bytes, so its fields are the signed ones.
    CheckedSignature signature = checkDetachedSignature(block.signature, block.codeDirectoryBytes);
    return ValidatedCode{std::move(block.codeDirectory), std::move(signature.signer),
                         std::move(signature.includedCertificates)};
  } catch (const CryptoError& error) {
    throw CodeRefusal(std::string("code signature is invalid: ") + error.what());
  }
}

void requireCoveredContentMatches(int fd, const CodeDirectory& directory) {
  // The limit itself is accepted: 268435456 bytes pass, one more is refused.
  if (directory.contentLength > kMaxCoveredContentLength) {
    throw CodeRefusal("signed content of " + std::to_string(directory.contentLength) + " bytes is longer than the " +
                      std::to_string(kMaxCoveredContentLength) + " bytes accepted");
  }
  try {
    if (sha256OfPrefix(fd, directory.contentLength) != directory.contentDigest) {
      throw CodeRefusal("code content was changed after signing (digest mismatch)");
    }
  } catch (const protocol::PlatformError& error) {
    throw CodeRefusal(std::string("code cannot be read: ") + error.what());
  }
}

}  // namespace platform::codesign
