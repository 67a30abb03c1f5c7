#pragma once

#include "protocol/status_text.h"

namespace protocol {

// Texts for the platform's Authorization status codes (-60001 to -60011 and
// -60031 to -60033), in this project's own English wording; nothing for any
// other status, so that those get the helper's decimal fallback.
class AuthorizationStatusTexts final : public StatusTextSource {
 public:
  std::optional<std::string> copyErrorMessageString(std::int32_t status) const override;
};

}  // namespace protocol
