#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "helper/protocol_types.h"

namespace helper {

// Keys of the signing information, as the platform spells them.
inline constexpr const char* kSecCodeInfoIdentifier = "identifier";
inline constexpr const char* kSecCodeInfoTeamIdentifier = "teamid";

using SigningValue = std::variant<std::string, std::int64_t, Bytes>;
using SigningInformation = std::map<std::string, SigningValue>;

// Which step of reading the own signing information failed.
enum class SigningInformationFailure {
  codeSignature,       // the running code could not be found
  staticCode,          // its on-disk code could not be opened
  signingInformation,  // the signing information could not be read
};

struct SigningInformationResult {
  std::optional<SigningInformationFailure> failure;
  SigningInformation information;
};

// Reads the signing information of the running process's on-disk code,
// without validating it.
class SigningInformationSource {
 public:
  virtual ~SigningInformationSource() = default;
  virtual SigningInformationResult copyOwnSigningInformation() const = 0;
};

}  // namespace helper
