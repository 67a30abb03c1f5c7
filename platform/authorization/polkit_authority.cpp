/*
 * Puts one authorization question to polkit over D-Bus and turns whatever comes back into a
 * status. askPolkit borrows a connection, builds the CheckAuthorization call, waits through
 * AwaitedReply and then either reads the reply or withdraws the check. The helpers report bus
 * failures by throwing, and checkPolkitAuthorization turns those into a refusal. The cancellation
 * id links the check to its withdrawal, so both must carry the same id over the same connection.
 */
#include "platform/authorization/polkit_authority.h"

#include <unistd.h>

#include <atomic>
#include <string_view>

#include "protocol/platform_error.h"
#include "platform/authorization/awaited_reply.h"
#include "platform/authorization/borrowed_system_bus.h"
#include "platform/authorization/polkit_outcome.h"
#include "platform/authorization/system_bus.h"

namespace platform::authorization {

namespace {

constexpr std::string_view kDismissedDetail = "polkit.dismissed";

// polkit refuses a cancellation id that the same caller already uses, and a
// connection serves one check after another: the counter keeps ids apart.
std::string newCancellationId() {
  // Atomic because checks may run on several threads; the first check of process 812 gets
  // "privileged-helper-812-1".
  static std::atomic<std::uint64_t> checksStarted{0};
  return "privileged-helper-" + std::to_string(getpid()) + "-" + std::to_string(++checksStarted);
}

// Writes the details as an array of string pairs. The container must be closed before the next
// argument is appended, or that argument would land inside the array.
void appendDetails(sd_bus_message* call, helper::AuthorizationEnvironment details) {
  throwOnBusFailure(sd_bus_message_open_container(call, 'a', "{ss}"), "describing the polkit check");
  for (const helper::AuthorizationEnvironmentItem& item : details) {
    const std::string name(item.name);
    const std::string value(item.value);
    throwOnBusFailure(sd_bus_message_append(call, "{ss}", name.c_str(), value.c_str()), "describing the polkit check");
  }
  throwOnBusFailure(sd_bus_message_close_container(call), "describing the polkit check");
}

// Arguments go in the order the method's signature demands: subject, action id, details, flags,
// cancellation id.
BusMessage newCheckAuthorizationCall(sd_bus* bus, const PolkitCheck& check, std::uint32_t polkitFlags,
                                     const std::string& cancellationId) {
  sd_bus_message* raw = nullptr;
  throwOnBusFailure(sd_bus_message_new_method_call(bus, &raw, kPolkitService, kPolkitAuthorityPath,
                                                   kPolkitAuthorityInterface, "CheckAuthorization"),
                    "creating the polkit check");
  // Owns the message from here on, so a throw from a later append releases it.
  BusMessage call(raw);
  const AuthorizationPeer& peer = check.peer;
  // The 3 counts the dictionary entries, each given as key, type and value. The variadic call
  // cannot convert, so each argument must have the width its type letter names: "u" and "i" 32
  // bits, "t" 64 bits. The uid travels as a signed number, so 4294967294 is sent as -2.
  throwOnBusFailure(sd_bus_message_append(raw, "(sa{sv})", "unix-process", 3, "pid", "u", peer.pid, "start-time", "t",
                                          peer.startTime, "uid", "i", static_cast<std::int32_t>(peer.uid)),
                    "describing the polkit subject");
  throwOnBusFailure(sd_bus_message_append(raw, "s", check.actionId), "describing the polkit check");
  appendDetails(raw, check.details);
  throwOnBusFailure(sd_bus_message_append(raw, "us", polkitFlags, cancellationId.c_str()),
                    "completing the polkit check");
  return call;
}

// Expects the read position just after the two booleans of the result.
bool detailsSayDismissed(sd_bus_message* reply) {
  throwOnBusFailure(sd_bus_message_enter_container(reply, 'a', "{ss}"), "reading polkit's details");
  bool dismissed = false;
  const char* key = nullptr;
  const char* value = nullptr;
  int read = 0;
  // Runs to the end even after a match, because a container can be left only once its entries are
  // all read. A negative result also ends the loop and is thrown below.
  while ((read = sd_bus_message_read(reply, "{ss}", &key, &value)) > 0) {
    dismissed = dismissed || (key == kDismissedDetail && *value != '\0');
  }
  throwOnBusFailure(read, "reading polkit's details");
  throwOnBusFailure(sd_bus_message_exit_container(reply), "reading polkit's details");
  return dismissed;
}

PolkitAuthorizationResult readAuthorizationResult(sd_bus_message* reply) {
  // sd-bus stores a D-Bus boolean through an int pointer, so these cannot be bool.
  int isAuthorized = 0;
  int isChallenge = 0;
  throwOnBusFailure(sd_bus_message_enter_container(reply, 'r', "bba{ss}"), "reading polkit's answer");
  throwOnBusFailure(sd_bus_message_read(reply, "bb", &isAuthorized, &isChallenge), "reading polkit's answer");
  const bool dismissed = detailsSayDismissed(reply);
  throwOnBusFailure(sd_bus_message_exit_container(reply), "reading polkit's answer");
  return {isAuthorized != 0, isChallenge != 0, dismissed};
}

// Withdraws a check whose answer is no longer awaited, so that its
// authentication dialog closes. Sent without waiting for polkit to confirm:
// a polkitd that did not answer the check may not answer this either, and
// the check is refused whatever comes of it.
void withdrawCheck(sd_bus* bus, const std::string& cancellationId) {
  sd_bus_message* raw = nullptr;
  if (sd_bus_message_new_method_call(bus, &raw, kPolkitService, kPolkitAuthorityPath, kPolkitAuthorityInterface,
                                     "CancelCheckAuthorization") < 0) {
    return;
  }
  const BusMessage call(raw);
  // With no reply expected, nothing is left on the connection for the next check to receive.
  if (sd_bus_message_append(raw, "s", cancellationId.c_str()) >= 0 && sd_bus_message_set_expect_reply(raw, 0) >= 0 &&
      sd_bus_send(bus, raw, nullptr) >= 0) {
    // Sending may merely queue the message, and an idle connection has nobody driving it, so the
    // queue is written out now.
    sd_bus_flush(bus);
  }
}

protocol::AuthorizationStatus statusForReply(sd_bus_message* reply) {
  // An error reply has no result structure to read, so it is sorted out first.
  if (sd_bus_message_is_method_error(reply, nullptr) > 0) {
    return statusForPolkitError(sd_bus_message_get_error(reply)->name);
  }
  return statusForPolkitResult(readAuthorizationResult(reply));
}

protocol::AuthorizationStatus askPolkit(const PolkitCheck& check) {
  // Nobody is left to answer a dialog for a caller that has gone.
  const bool callerGoneAlready = hasGone(check.caller);
  const std::uint32_t polkitFlags =
      callerGoneAlready ? check.polkitFlags & ~kPolkitAllowUserInteraction : check.polkitFlags;
  // Declared before the awaited reply and so destroyed after it: the pending call is dropped
  // before the connection goes back to the idle ones.
  const BorrowedSystemBus bus;
  const std::string cancellationId = newCancellationId();
  AwaitedReply answer(bus.get(), newCheckAuthorizationCall(bus.get(), check, polkitFlags, cancellationId));
  // For a caller already gone the default presence holds two descriptors of -1, which poll
  // ignores; watching the real ones would end the wait at once and lose a rule's verdict.
  const AwaitedReply::End end = answer.wait(callerGoneAlready ? CallerPresence{} : check.caller, check.bound);
  if (end == AwaitedReply::End::answered) {
    return statusForReply(answer.reply());
  }
  withdrawCheck(bus.get(), cancellationId);
  return end == AwaitedReply::End::callerGone ? protocol::errAuthorizationCanceled : protocol::errAuthorizationInternal;
}

}  // namespace

protocol::AuthorizationStatus checkPolkitAuthorization(const PolkitCheck& check) {
  try {
    return askPolkit(check);
  } catch (const protocol::PlatformError&) {
    return protocol::errAuthorizationInternal;
  }
}

}  // namespace platform::authorization
