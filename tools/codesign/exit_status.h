#pragma once

namespace codesign_tool {

// Exit statuses a packager's script can rely on.
enum ExitStatus : int {
  kSucceeded = 0,
  kRefused = 1,      // verify: the signature or requirement does not hold; display: damaged block
  kUsageOrIo = 2,    // bad command line, unreadable input, unusable key or certificate
};

}  // namespace codesign_tool
