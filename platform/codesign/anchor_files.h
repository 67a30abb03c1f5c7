#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/codesign/openssl_handles.h"

namespace platform::codesign {

// The certificates of a trusted-anchor path: one PEM file, or the files
// whose names end in ".pem" in a folder. Whoever can change the folder or a
// file in it decides which code is trusted, so the folder and every anchor
// file must be owned by root, not writable by group or others, and not a
// symbolic link (an anchor must also be a regular file). When one of them is
// not, nothing at the path is trusted.
struct AnchorFiles {
  std::vector<X509Ptr> certificates;          // empty when distrusted
  std::optional<std::string> distrustReason;  // which rule which file breaks
};

// Throws protocol::PlatformError when the path or a file cannot be read and
// CryptoError when an anchor file holds no certificate.
AnchorFiles readAnchorFiles(const std::string& path);

}  // namespace platform::codesign
