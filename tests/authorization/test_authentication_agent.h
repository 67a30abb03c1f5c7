#pragma once

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/authorization/authorization_peer.h"
#include "platform/authorization/system_bus.h"

namespace authorization_tests {

// An authentication agent registered with polkitd for one process: the
// stand-in for the dialog a desktop shows. It answers every authentication
// one way: as root, the harness's administrator, typing the right password,
// as a person who closes the dialog, or not at all (a dialog left open until
// polkit withdraws it).
class TestAuthenticationAgent {
 public:
  enum class Answer { authenticateAsRoot, dismiss, never };

  // Registers with polkitd and serves on a thread of its own until destroyed;
  // each answer comes after answerDelay (a person taking their time).
  // Throws protocol::PlatformError.
  TestAuthenticationAgent(const platform::authorization::AuthorizationPeer& subject, Answer answer,
                          std::chrono::seconds answerDelay = std::chrono::seconds(0));
  ~TestAuthenticationAgent();

  TestAuthenticationAgent(const TestAuthenticationAgent&) = delete;
  TestAuthenticationAgent& operator=(const TestAuthenticationAgent&) = delete;

  int authenticationsBegun() const { return authenticationsBegun_; }
  // How many dialogs polkit withdrew (CancelAuthentication).
  int authenticationsCancelled() const { return authenticationsCancelled_; }
  // Whether the count reaches count within bound.
  bool awaitAuthenticationsBegun(int count, std::chrono::milliseconds bound) const;
  bool awaitAuthenticationsCancelled(int count, std::chrono::milliseconds bound) const;
  // The message of each dialog, as polkit put it to the person.
  std::vector<std::string> messages() const;

 private:
  static const sd_bus_vtable* vtable();
  static int beginAuthentication(sd_bus_message* call, void* agent, sd_bus_error* error);
  static int cancelAuthentication(sd_bus_message* call, void* agent, sd_bus_error* error);
  void serve();

  const Answer answer_;
  const std::chrono::seconds answerDelay_;
  platform::authorization::SystemBus bus_;
  std::atomic<int> authenticationsBegun_{0};
  std::atomic<int> authenticationsCancelled_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  // The calls of dialogs still open (Answer::never), ended when withdrawn.
  std::vector<platform::authorization::BusMessage> openDialogs_;
  std::atomic<bool> stopping_{false};
  std::thread server_;
};

}  // namespace authorization_tests
