#include "platform/codesign/openssl_handles.h"

#include <openssl/err.h>

namespace platform::codesign {
namespace {

// Takes the oldest queued reason and clears the rest, so that one failure
// never leaks its reasons into the next.
std::string takeOpenSslReason() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

CryptoError::CryptoError(const std::string& what)
    : std::runtime_error([&] {
        const std::string reason = takeOpenSslReason();
        return reason.empty() ? what : what + " (" + reason + ")";
      }()) {}

BioPtr memoryBioOver(protocol::ByteView bytes) {
  BioPtr bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
  if (!bio) throw CryptoError("Cannot allocate a memory buffer");
  return bio;
}

}  // namespace platform::codesign
