#include <privileged-helper/client_error.h>

namespace privileged_helper {

ClientError::ClientError(Reason reason, int errorNumber, const std::string& description)
    : std::runtime_error(description), reason_(reason), errorNumber_(errorNumber) {}

// Out of line, so that the class's type information and virtual table live
// in the library, and one catch clause matches it in every program.
ClientError::~ClientError() = default;

}  // namespace privileged_helper
