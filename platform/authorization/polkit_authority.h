#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "helper/authorization_services.h"
#include "platform/authorization/authorization_peer.h"
#include "platform/authorization/caller_presence.h"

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

// One question to polkit: may peer perform actionId, described by details?
struct PolkitCheck {
  const AuthorizationPeer& peer;
  // Watched while the answer is awaited.
  CallerPresence caller;
  const char* actionId;
  // Passed as polkit's details: seen by rules; "polkit.message" is the dialog's text.
  helper::AuthorizationEnvironment details;
  std::uint32_t polkitFlags;
  // How long the answer is awaited.
  std::chrono::milliseconds bound;
};

// Asks polkit on the system bus, over a connection that no other check uses
// meanwhile (kept open for later checks, see borrowed_system_bus.h), with a
// cancellation id unique to the call. Returns 0 when granted, otherwise the
// Authorization status of the refusal (see polkit_outcome.h):
// - the caller goes while the answer is awaited: the check is withdrawn
//   (CancelCheckAuthorization, so that its dialog closes) and refused with
//   errAuthorizationCanceled;
// - a caller already gone when the check starts is asked for without
//   interaction: a rule's verdict still counts, but no dialog is put to anyone;
// - no answer within the bound: withdrawn and errAuthorizationInternal.
// Every other failure on the way is errAuthorizationInternal, never a grant.
protocol::AuthorizationStatus checkPolkitAuthorization(const PolkitCheck& check);

}  // namespace platform::authorization
