/*
 * Computes SHA-256 digests of files, file prefixes and memory by feeding one Sha256 object piece
 * by piece. A computation starts in the constructor, takes its updates in order and ends with a
 * single finish, after which the object must not be used again.
 */
#include "platform/codesign/file_digest.h"

#include "protocol/platform_error.h"
#include "platform/codesign/file_reading.h"

namespace platform::codesign {

Sha256::Sha256() : context_(EVP_MD_CTX_new(), &EVP_MD_CTX_free) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
    throw protocol::PlatformError("Cannot start a SHA-256 computation");
  }
}

void Sha256::update(protocol::ByteView bytes) {
  if (EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()) != 1) {
    throw protocol::PlatformError("Cannot compute a SHA-256 digest");
  }
}

protocol::Bytes Sha256::finish() {
  // The buffer has room for the largest digest OpenSSL knows and is then cut to the 32 bytes
  // actually written.
  protocol::Bytes digest(EVP_MAX_MD_SIZE);
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context_.get(), digest.data(), &size) != 1) {
    throw protocol::PlatformError("Cannot compute a SHA-256 digest");
  }
  digest.resize(size);
  return digest;
}

protocol::Bytes sha256OfFile(const std::string& path) {
  const helper::FileDescriptor fd = openForReading(path);
  Sha256 digest;
  try {
    readToEndInChunks(fd.get(), [&](protocol::ByteView chunk) { digest.update(chunk); });
  } catch (const protocol::PlatformError& error) {
    // The chunk reader's messages do not name the file, so the path is added here; openForReading
    // already names it and stays outside the try.
    throw protocol::PlatformError("\"" + path + "\": " + error.what());
  }
  return digest.finish();
}

protocol::Bytes sha256OfRunningExecutable() { return sha256OfFile("/proc/self/exe"); }

protocol::Bytes sha256OfPrefix(int fd, std::uint64_t length) {
  Sha256 digest;
  readRangeInChunks(fd, 0, length, [&](protocol::ByteView chunk) { digest.update(chunk); });
  return digest.finish();
}

protocol::Bytes sha256Of(protocol::ByteView bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.finish();
}

std::string digestText(protocol::ByteView digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const std::uint8_t byte : digest) {
    // High half first: the byte 0xa5 becomes "a5".
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0xf]);
  }
  return text;
}

}  // namespace platform::codesign
