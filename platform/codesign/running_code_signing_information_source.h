#pragma once

#include <string>

#include "helper/signing_information.h"

namespace platform::codesign {

// The helper's own signing information, read from the file that the running
// process executes. /proc/self/exe opens the very file that was executed,
// even when another one has been installed at its path since.
class RunningCodeSigningInformationSource : public helper::SigningInformationSource {
 public:
  RunningCodeSigningInformationSource() = default;
  // For tests: read the code at another path instead of the running one.
  explicit RunningCodeSigningInformationSource(std::string codePath);

  helper::SigningInformationResult copyOwnSigningInformation() const override;

 private:
  std::string codePath_ = "/proc/self/exe";
};

}  // namespace platform::codesign
