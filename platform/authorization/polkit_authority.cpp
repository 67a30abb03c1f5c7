#include "platform/authorization/polkit_authority.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

#include "helper/platform_error.h"
#include "platform/authorization/polkit_outcome.h"
#include "platform/authorization/system_bus.h"

namespace platform::authorization {

namespace {

constexpr std::string_view kDismissedDetail = "polkit.dismissed";

// polkit refuses a cancellation id that the same caller already uses; each
// check has its own bus connection, and the counter keeps ids apart anyway.
std::string newCancellationId() {
  static std::atomic<std::uint64_t> checksStarted{0};
  return "privileged-helper-" + std::to_string(getpid()) + "-" + std::to_string(++checksStarted);
}

BusMessage newCheckAuthorizationCall(sd_bus* bus, const AuthorizationPeer& peer, const std::string& actionId,
                                     std::uint32_t polkitFlags, const std::string& cancellationId) {
  sd_bus_message* raw = nullptr;
  throwOnBusFailure(sd_bus_message_new_method_call(bus, &raw, kPolkitService, kPolkitAuthorityPath,
                                                   kPolkitAuthorityInterface, "CheckAuthorization"),
                    "creating the polkit check");
  BusMessage call(raw);
  throwOnBusFailure(sd_bus_message_append(raw, "(sa{sv})", "unix-process", 3, "pid", "u", peer.pid, "start-time", "t",
                                          peer.startTime, "uid", "i", static_cast<std::int32_t>(peer.uid)),
                    "describing the polkit subject");
  throwOnBusFailure(sd_bus_message_append(raw, "sa{ss}us", actionId.c_str(), 0, polkitFlags, cancellationId.c_str()),
                    "completing the polkit check");
  return call;
}

bool detailsSayDismissed(sd_bus_message* reply) {
  throwOnBusFailure(sd_bus_message_enter_container(reply, 'a', "{ss}"), "reading polkit's details");
  bool dismissed = false;
  const char* key = nullptr;
  const char* value = nullptr;
  int read = 0;
  while ((read = sd_bus_message_read(reply, "{ss}", &key, &value)) > 0) {
    dismissed = dismissed || (key == kDismissedDetail && *value != '\0');
  }
  throwOnBusFailure(read, "reading polkit's details");
  throwOnBusFailure(sd_bus_message_exit_container(reply), "reading polkit's details");
  return dismissed;
}

PolkitAuthorizationResult readAuthorizationResult(sd_bus_message* reply) {
  int isAuthorized = 0;
  int isChallenge = 0;
  throwOnBusFailure(sd_bus_message_enter_container(reply, 'r', "bba{ss}"), "reading polkit's answer");
  throwOnBusFailure(sd_bus_message_read(reply, "bb", &isAuthorized, &isChallenge), "reading polkit's answer");
  const bool dismissed = detailsSayDismissed(reply);
  throwOnBusFailure(sd_bus_message_exit_container(reply), "reading polkit's answer");
  return {isAuthorized != 0, isChallenge != 0, dismissed};
}

// Withdraws a check that waited too long, so that its authentication dialog
// closes. Its outcome does not matter: the check is refused either way.
void cancelCheck(sd_bus* bus, const std::string& cancellationId) {
  BusError ignored;
  sd_bus_call_method(bus, kPolkitService, kPolkitAuthorityPath, kPolkitAuthorityInterface, "CancelCheckAuthorization",
                     &ignored.error, nullptr, "s", cancellationId.c_str());
}

helper::AuthorizationStatus askPolkit(const AuthorizationPeer& peer, const std::string& actionId,
                                      std::uint32_t polkitFlags) {
  const SystemBus bus = connectSystemBus();
  const std::string cancellationId = newCancellationId();
  const BusMessage call = newCheckAuthorizationCall(bus.get(), peer, actionId, polkitFlags, cancellationId);
  constexpr auto timeout = std::chrono::duration_cast<std::chrono::microseconds>(kPolkitCheckTimeout);
  BusError error;
  sd_bus_message* rawReply = nullptr;
  const int called =
      sd_bus_call(bus.get(), call.get(), static_cast<std::uint64_t>(timeout.count()), &error.error, &rawReply);
  const BusMessage reply(rawReply);
  if (called < 0) {
    if (called == -ETIMEDOUT) {
      cancelCheck(bus.get(), cancellationId);
    }
    return statusForPolkitError(sd_bus_error_is_set(&error.error) ? error.error.name : "");
  }
  return statusForPolkitResult(readAuthorizationResult(reply.get()));
}

}  // namespace

helper::AuthorizationStatus checkPolkitAuthorization(const AuthorizationPeer& peer, const std::string& actionId,
                                                     std::uint32_t polkitFlags) {
  try {
    return askPolkit(peer, actionId, polkitFlags);
  } catch (const helper::PlatformError&) {
    return helper::errAuthorizationInternal;
  }
}

}  // namespace platform::authorization
