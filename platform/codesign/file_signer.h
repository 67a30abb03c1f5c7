#pragma once

#include <optional>
#include <string>

#include "platform/codesign/code_directory.h"
#include "platform/codesign/signing_identity.h"

namespace platform::codesign {

struct SigningRequest {
  std::string identifier;
  std::optional<std::string> teamIdentifier;
};

// Signs the file at `inputPath` and writes the result to `outputPath` (which
// may be the same path): the input's content without any earlier signature
// block, then a new block. The output replaces its path atomically and keeps
// the input's permission bits. Returns the new code directory. Throws
// protocol::PlatformError, SignatureFormatError (the input's block is damaged,
// so its content cannot be told apart) or CryptoError.
CodeDirectory signFile(const std::string& inputPath, const std::string& outputPath, const SigningRequest& request,
                       const SigningIdentity& identity);

}  // namespace platform::codesign
