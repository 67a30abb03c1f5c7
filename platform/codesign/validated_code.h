#pragma once

#include <stdexcept>

#include "platform/codesign/code_directory.h"
#include "platform/codesign/openssl_handles.h"

namespace codesign {

// Why a file's code is not accepted, in words an administrator can act on.
class CodeRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file whose covered content matches its code directory and whose code
// directory carries a mathematically valid signature. Trust in the signer is
// a separate question (certificate_trust.h).
struct ValidatedCode {
  CodeDirectory codeDirectory;
  X509Ptr leaf;
  X509StackPtr includedCertificates;
};

// Throws CodeRefusal for unsigned, damaged, unreadable or altered code and
// for a signature that does not verify.
ValidatedCode validateCode(int fd);

}  // namespace codesign
