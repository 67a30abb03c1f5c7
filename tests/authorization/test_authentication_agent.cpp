/*
 * Plays the authentication agent that polkit calls when a check needs a person. The constructor
 * exports the agent object on its own bus connection, registers it for one process and starts a
 * thread that serves polkit's calls. The handlers run on that thread and answer as the test chose:
 * authenticate, dismiss or leave the dialog open. Tests follow along through atomic counters and a
 * message list guarded by a mutex.
 */
#include "tests/authorization/test_authentication_agent.h"

#include "platform/authorization/polkit_authority.h"

namespace authorization_tests {

namespace {

using platform::authorization::kPolkitAuthorityInterface;
using platform::authorization::kPolkitAuthorityPath;
using platform::authorization::kPolkitService;
using platform::authorization::throwOnBusFailure;

constexpr const char* kAgentPath = "/org/corvantelisma/TestAuthenticationAgent";
// The longest idle wait, 50 ms, and so about how long an idle server thread takes to notice
// stopping_.
constexpr std::uint64_t kServeWaitMicroseconds = 50'000;

// Polls every 5 ms. The counter is looked at before the clock, so a count already reached succeeds
// even with a zero bound.
bool reaches(const std::atomic<int>& counter, int count, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (counter < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace

TestAuthenticationAgent::TestAuthenticationAgent(const platform::authorization::AuthorizationPeer& subject,
                                                 Answer answer, std::chrono::seconds answerDelay)
    : answer_(answer), answerDelay_(answerDelay), bus_(platform::authorization::connectSystemBus()) {
  // The object is exported before registration, so polkit finds it as soon as it knows the agent.
  // The last argument, this, comes back to the handlers as agentPointer.
  throwOnBusFailure(sd_bus_add_object_vtable(bus_.get(), nullptr, kAgentPath,
                                             "org.freedesktop.PolicyKit1.AuthenticationAgent", vtable(), this),
                    "exporting the test agent");
  platform::authorization::BusError error;
  // The subject is a unix-process with two details, pid and start time. The locale "C" keeps the
  // messages untranslated, since tests compare them word for word.
  throwOnBusFailure(
      sd_bus_call_method(bus_.get(), kPolkitService, kPolkitAuthorityPath, kPolkitAuthorityInterface,
                         "RegisterAuthenticationAgent", &error.error, nullptr, "(sa{sv})ss", "unix-process", 2, "pid",
                         "u", subject.pid, "start-time", "t", subject.startTime, "C", kAgentPath),
      "registering the test agent");
  // Started last because a bus connection must not be used by two threads at once: from here on it
  // belongs to the server thread.
  server_ = std::thread([this] { serve(); });
}

// Closing the connection unregisters the agent.
TestAuthenticationAgent::~TestAuthenticationAgent() {
  // The join must come before bus_ is destroyed, as the thread still uses it.
  stopping_ = true;
  server_.join();
}

void TestAuthenticationAgent::serve() {
  while (!stopping_) {
    // A positive result means that something was handled and more may be queued, so the loop waits
    // only when there is no progress.
    if (sd_bus_process(bus_.get(), nullptr) > 0) {
      continue;
    }
    sd_bus_wait(bus_.get(), kServeWaitMicroseconds);
  }
}

bool TestAuthenticationAgent::awaitAuthenticationsBegun(int count, std::chrono::milliseconds bound) const {
  return reaches(authenticationsBegun_, count, bound);
}

bool TestAuthenticationAgent::awaitAuthenticationsCancelled(int count, std::chrono::milliseconds bound) const {
  return reaches(authenticationsCancelled_, count, bound);
}

std::vector<std::string> TestAuthenticationAgent::messages() const {
  // The server thread may be appending, so the caller gets a copy made under the lock.
  const std::lock_guard lock(mutex_);
  return messages_;
}

// BeginAuthentication(action_id, message, icon_name, details, cookie, identities)
int TestAuthenticationAgent::beginAuthentication(sd_bus_message* call, void* agentPointer, sd_bus_error*) {
  auto& agent = *static_cast<TestAuthenticationAgent*>(agentPointer);
  const char* message = nullptr;
  const char* cookie = nullptr;
  // The null pointer skips the action id. The arguments must be consumed in signature order, so
  // the icon name and details are skipped below to reach the cookie.
  int read = sd_bus_message_read(call, "ss", nullptr, &message);
  if (read >= 0) {
    read = sd_bus_message_skip(call, "sa{ss}");
  }
  if (read >= 0) {
    read = sd_bus_message_read(call, "s", &cookie);
  }
  if (read < 0) {
    return read;
  }
  {
    // The lock ends with this block, so messages() is not held up during the answer delay.
    const std::lock_guard lock(agent.mutex_);
    agent.messages_.emplace_back(message);
    if (agent.answer_ == Answer::never) {
      // The extra reference keeps the call alive after the handler returns, so that it can be
      // answered later.
      agent.openDialogs_.emplace_back(sd_bus_message_ref(call));
    }
  }
  // Counted after the message and dialog are stored, so a test that sees the new count also finds
  // the message.
  ++agent.authenticationsBegun_;
  if (agent.answer_ == Answer::never) {
    return 1;  // answered when polkit withdraws the dialog
  }
  // This blocks the server thread, so a withdrawal is not handled until the delay is over.
  std::this_thread::sleep_for(agent.answerDelay_);
  if (agent.answer_ == Answer::dismiss) {
    return sd_bus_reply_method_errorf(call, "org.freedesktop.PolicyKit1.Error.Cancelled", "dismissed");
  }
  // What polkit's setuid helper reports after the administrator's password
  // has been checked.
  const int responded = sd_bus_call_method(sd_bus_message_get_bus(call), kPolkitService, kPolkitAuthorityPath,
                                           kPolkitAuthorityInterface, "AuthenticationAgentResponse2", nullptr, nullptr,
                                           "us(sa{sv})", 0u, cookie, "unix-user", 1, "uid", "u", 0u);
  if (responded < 0) {
    return responded;
  }
  // polkit settles the authentication when this reply arrives, so the response above has to be
  // delivered first.
  return sd_bus_reply_method_return(call, "");
}

// A withdrawn dialog closes, as a real agent's does: its BeginAuthentication
// ends as cancelled. The tests keep at most one dialog open at a time.
int TestAuthenticationAgent::cancelAuthentication(sd_bus_message* call, void* agentPointer, sd_bus_error*) {
  auto& agent = *static_cast<TestAuthenticationAgent*>(agentPointer);
  std::vector<platform::authorization::BusMessage> closing;
  {
    const std::lock_guard lock(agent.mutex_);
    // Taking the whole list under the lock empties it, so no dialog is answered twice.
    closing.swap(agent.openDialogs_);
  }
  for (const auto& dialog : closing) {
    sd_bus_reply_method_errorf(dialog.get(), "org.freedesktop.PolicyKit1.Error.Cancelled", "withdrawn");
  }
  // Counted even if no dialog was open, and only after the replies have been issued.
  ++agent.authenticationsCancelled_;
  return sd_bus_reply_method_return(call, "");
}

const sd_bus_vtable* TestAuthenticationAgent::vtable() {
  // Static because sd-bus keeps using the table after registration. The signatures must match what
  // the handlers read, and the unprivileged flag admits callers that are not root.
  static const sd_bus_vtable methods[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("BeginAuthentication", "sssa{ss}sa(sa{sv})", "", TestAuthenticationAgent::beginAuthentication,
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("CancelAuthentication", "s", "", TestAuthenticationAgent::cancelAuthentication,
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };
  return methods;
}

}  // namespace authorization_tests
