#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "protocol/authorization_status.h"

namespace helper {

// The shape of the platform's authorization calls: create from the 32-byte
// external form, copy rights, free. An implementation is bound to one
// connection's verified peer; the helper never names the subject itself.
inline constexpr std::size_t kAuthorizationExternalFormLength = 32;
struct AuthorizationExternalForm {
  std::array<std::uint8_t, kAuthorizationExternalFormLength> bytes{};
};

// Opaque to the helper; each implementation points it at its own state.
struct AuthorizationOpaqueRef;
using AuthorizationRef = AuthorizationOpaqueRef*;

// One item of the environment of a rights request: what the request is for,
// so that the system can say so in its dialog and its rules can tell requests
// apart. Names and values are fixed texts of the helper, never anything a
// client sent.
struct AuthorizationEnvironmentItem {
  std::string_view name;
  std::string_view value;
};
using AuthorizationEnvironment = std::span<const AuthorizationEnvironmentItem>;

inline constexpr std::uint32_t kAuthorizationFlagDefaults = 0;
inline constexpr std::uint32_t kAuthorizationFlagInteractionAllowed = 1;
inline constexpr std::uint32_t kAuthorizationFlagExtendRights = 2;

class AuthorizationServices {
 public:
  virtual ~AuthorizationServices() = default;

  // On status 0, *authorization receives a reference that free() releases.
  virtual protocol::AuthorizationStatus createFromExternalForm(const AuthorizationExternalForm& form,
                                                               AuthorizationRef* authorization) = 0;
  // Asks for the one right named rightName, for what environment says; 0
  // means granted.
  virtual protocol::AuthorizationStatus copyRights(AuthorizationRef authorization, const char* rightName,
                                                   AuthorizationEnvironment environment, std::uint32_t flags) = 0;
  virtual protocol::AuthorizationStatus free(AuthorizationRef authorization, std::uint32_t flags) = 0;
  // The user the subject runs as: the operation frame serves callers waiting
  // for the service lock in turns by user.
  virtual std::uint32_t subjectUserId() const = 0;
};

}  // namespace helper
