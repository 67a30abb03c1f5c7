#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "helper/authorization_services.h"
#include "platform/authorization/authorization_peer.h"

namespace platform::authorization {

inline constexpr const char* kPolkitService = "org.freedesktop.PolicyKit1";
inline constexpr const char* kPolkitAuthorityPath = "/org/freedesktop/PolicyKit1/Authority";
inline constexpr const char* kPolkitAuthorityInterface = "org.freedesktop.PolicyKit1.Authority";

// CheckAuthorizationFlags of polkit.
inline constexpr std::uint32_t kPolkitCheckNoFlags = 0;
inline constexpr std::uint32_t kPolkitAllowUserInteraction = 1;

// How long one check waits for polkit's answer. With interaction allowed the
// answer comes only after an administrator has typed a password (or given
// up), so the bus's usual 25 s would refuse a slow but willing administrator.
// The bound still exists because every other change waits on the service
// lock meanwhile, and a polkitd that never answers must not hold the helper
// forever. Five minutes covers noticing the dialog and a few attempts.
inline constexpr std::chrono::minutes kPolkitCheckTimeout{5};

// Asks polkit on the system bus, over a connection of this call's own,
// whether peer may perform actionId; no details; a cancellation id unique to
// the call. Returns 0 when granted, otherwise the Authorization status of the
// refusal (see polkit_outcome.h); every failure on the way is
// errAuthorizationInternal, never a grant.
helper::AuthorizationStatus checkPolkitAuthorization(const AuthorizationPeer& peer, const std::string& actionId,
                                                     std::uint32_t polkitFlags);

}  // namespace platform::authorization
