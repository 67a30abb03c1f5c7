#include "platform/codesign/running_code_signing_information_source.h"

#include <fcntl.h>

#include <optional>

#include "protocol/platform_error.h"
#include "platform/codesign/file_signing_information.h"
#include "platform/codesign/signature_format_error.h"
#include "helper/file_descriptor.h"

namespace platform::codesign {
namespace {

helper::SigningInformationResult failedAt(helper::SigningInformationFailure step) {
  return helper::SigningInformationResult{step, {}};
}

}  // namespace

RunningCodeSigningInformationSource::RunningCodeSigningInformationSource(std::string codePath)
    : codePath_(std::move(codePath)) {}

// The three steps fail separately, as the platform's three calls do: finding
// the running code, reading its file, taking its signature block apart.
helper::SigningInformationResult RunningCodeSigningInformationSource::copyOwnSigningInformation() const {
  helper::FileDescriptor code(::open(codePath_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!code.isOpen()) return failedAt(helper::SigningInformationFailure::codeSignature);
  try {
    return helper::SigningInformationResult{std::nullopt, readSigningInformation(code.get())};
  } catch (const SignatureFormatError&) {
    return failedAt(helper::SigningInformationFailure::signingInformation);
  } catch (const protocol::PlatformError&) {
    return failedAt(helper::SigningInformationFailure::staticCode);
  }
}

}  // namespace platform::codesign
