#pragma once

#include <cstdint>
#include <stdexcept>

#include "platform/codesign/code_directory.h"
#include "platform/codesign/openssl_handles.h"

namespace platform::codesign {

// The longest covered content that is hashed. A real signed executable is a
// few MiB; the bound leaves a wide margin and keeps one evaluation to a
// bounded amount of reading.
inline constexpr std::uint64_t kMaxCoveredContentLength = 256 * 1024 * 1024;

// Why a file's code is not accepted, in words an administrator can act on.
class CodeRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Code whose signature block is well-formed and whose code directory carries
// a mathematically valid signature. Trust in the signer is a separate
// question (certificate_trust.h), and so is the covered content.
struct ValidatedCode {
  CodeDirectory codeDirectory;
  X509Ptr leaf;
  X509StackPtr includedCertificates;
};

// Reads only the block at the end of the file, never the covered content.
// Throws CodeRefusal for unsigned, damaged or unreadable code and for a
// signature that does not verify.
ValidatedCode validateSignature(int fd);

// Compares the covered content with the code directory's digest. The
// content's length is chosen by whoever made the file, so this is the last
// check: it refuses a length above kMaxCoveredContentLength before reading
// anything, and throws CodeRefusal for altered or unreadable content.
void requireCoveredContentMatches(int fd, const CodeDirectory& directory);

}  // namespace platform::codesign
