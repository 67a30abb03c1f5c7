#pragma once

#include <string>
#include <vector>

#include "tools/codesign/exit_status.h"

namespace codesign_tool {

// Each command takes the arguments after its name, writes its result to
// standard output, and throws UsageError, protocol::PlatformError or
// platform::codesign::CryptoError for the caller to report with kUsageOrIo.
ExitStatus runSign(const std::vector<std::string>& arguments);
ExitStatus runVerify(const std::vector<std::string>& arguments);
ExitStatus runDisplay(const std::vector<std::string>& arguments);

}  // namespace codesign_tool
