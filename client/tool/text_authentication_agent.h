#pragma once

#include <sys/types.h>

#include <memory>

namespace client {

// polkit's text authentication agent, registered for this process while the
// object lives, so that an administrator's password is asked for on the
// terminal where the tool runs, as other system tools do. It is registered
// for this process only, not as a fallback: polkit (122, measured) never
// asks a fallback agent that is registered for a process, so on a terminal
// the terminal asks, also where a desktop's agent runs; the session's own
// agent stays in place for every other process.
class TextAuthenticationAgent {
 public:
  // Starts the agent when standard input is a terminal and waits until it
  // is registered; nothing when it is not a terminal, or when the agent
  // cannot be started or registered (it says why on standard error).
  static std::unique_ptr<TextAuthenticationAgent> startForThisProcess();

  // Stops the agent.
  ~TextAuthenticationAgent();
  TextAuthenticationAgent(const TextAuthenticationAgent&) = delete;
  TextAuthenticationAgent& operator=(const TextAuthenticationAgent&) = delete;

 private:
  explicit TextAuthenticationAgent(pid_t pid) : pid_(pid) {}

  pid_t pid_;
};

}  // namespace client
