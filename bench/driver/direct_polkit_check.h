#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>

namespace bench {

// The floor of a changing call: one polkit CheckAuthorization for this
// process, made directly over an open system-bus connection with the same
// subject form, action and flags as the helper's check.
class DirectPolkitCheck {
 public:
  explicit DirectPolkitCheck(std::string actionId);
  ~DirectPolkitCheck();
  DirectPolkitCheck(const DirectPolkitCheck&) = delete;
  DirectPolkitCheck& operator=(const DirectPolkitCheck&) = delete;

  // One check; throws std::runtime_error unless polkit grants the action.
  void check();

 private:
  std::string actionId_;
  sd_bus* bus_ = nullptr;
  std::uint32_t pid_;
  std::uint64_t startTime_;
  std::uint32_t uid_;
};

}  // namespace bench
