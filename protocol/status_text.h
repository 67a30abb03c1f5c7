#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace protocol {

// The platform's text for an authorization status, if it has one.
class StatusTextSource {
 public:
  virtual ~StatusTextSource() = default;
  virtual std::optional<std::string> copyErrorMessageString(std::int32_t status) const = 0;
};

// A platform that knows no texts: every denial gets the decimal fallback.
class NoStatusTexts final : public StatusTextSource {
 public:
  std::optional<std::string> copyErrorMessageString(std::int32_t) const override { return std::nullopt; }
};

}  // namespace protocol
