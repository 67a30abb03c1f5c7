#pragma once

#include <cstdint>
#include <optional>

#include "protocol/bytes.h"
#include "platform/codesign/code_directory.h"

namespace platform::codesign {

// The signature block of a file, taken apart but not validated.
struct SignatureBlock {
  CodeDirectory codeDirectory;
  protocol::Bytes codeDirectoryBytes;  // exactly what the CMS signature covers
  protocol::Bytes signature;           // DER-encoded CMS SignedData, detached
};

struct SignedFileLayout {
  std::uint64_t contentLength = 0;  // the whole file when there is no block
  std::optional<SignatureBlock> block;
};

// Reads the block at the end of the open file. Throws SignatureFormatError
// for a damaged block and protocol::PlatformError when the file cannot be read.
SignedFileLayout readSignedFileLayout(int fd);

}  // namespace platform::codesign
