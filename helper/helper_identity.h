#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "helper/executable_path.h"
#include "helper/signing_information.h"

namespace helper {

// helperIdentifier without its last dot-separated piece; empty pieces (from
// doubled, leading or trailing dots) do not count. One piece or none: "".
std::string deriveClientIdentifier(std::string_view helperIdentifier);

// The code-signing requirement every connecting peer must satisfy.
std::string makeClientRequirement(std::string_view clientIdentifier, std::string_view helperTeamIdentifier);

// The one authorization right that guards every change.
std::string makeAuthorizationRightName(std::string_view helperIdentifier);

// The values the helper derives from its own code signature and executable.
// Each is computed on its first read, exactly once even when several threads
// read it first together, and never changes afterwards. A broken installation
// ends the process with a fatal-error report, so a read always yields a value.
// The sources must outlive this object.
class HelperIdentity {
 public:
  HelperIdentity(const SigningInformationSource& signingInformation, const ExecutablePathSource& executablePath);

  HelperIdentity(const HelperIdentity&) = delete;
  HelperIdentity& operator=(const HelperIdentity&) = delete;

  // Also the service name and the logging subsystem.
  const std::string& helperIdentifier() const;
  const std::string& helperTeamIdentifier() const;
  const std::string& clientIdentifier() const;
  const std::string& clientRequirement() const;
  const std::string& authorizationRightName() const;
  // The executable's path as the system reports it, not made canonical.
  const std::string& helperExecutableURL() const;

 private:
  // A value filled in by its first reader; later readers take no lock.
  struct OnceString {
    std::once_flag once;
    std::string value;
  };

  const SigningInformation& helperSigningInformation() const;
  std::string readIdentityEntry(const char* key) const;

  const SigningInformationSource& signingInformationSource_;
  const ExecutablePathSource& executablePathSource_;

  mutable std::once_flag signingInformationOnce_;
  mutable SigningInformation signingInformation_;
  mutable OnceString helperIdentifier_;
  mutable OnceString helperTeamIdentifier_;
  mutable OnceString clientIdentifier_;
  mutable OnceString clientRequirement_;
  mutable OnceString authorizationRightName_;
  mutable OnceString helperExecutableURL_;
};

}  // namespace helper
