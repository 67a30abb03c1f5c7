#pragma once

#include <stdexcept>

namespace platform::codesign {

// A signature block is present (its trailer magic is there) but cannot be
// taken apart: the file's signature is damaged.
class SignatureFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace platform::codesign
