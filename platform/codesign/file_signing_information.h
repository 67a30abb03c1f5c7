#pragma once

#include "helper/signing_information.h"

namespace platform::codesign {

// The signing information of an open file, read from its block without
// validating anything: "identifier" and "teamid" when the block states them,
// neither for a file without a block. Throws SignatureFormatError for a
// damaged block and protocol::PlatformError when the file cannot be read.
helper::SigningInformation readSigningInformation(int fd);

}  // namespace platform::codesign
