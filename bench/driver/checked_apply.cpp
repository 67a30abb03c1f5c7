#include "bench/driver/checked_apply.h"

#include <stdexcept>

namespace bench {

void applyOrThrow(privileged_helper::Client& client, const std::string& request) {
  const privileged_helper::OperationOutcome outcome =
      client.applyDisplayOverrides(privileged_helper::Bytes(request.begin(), request.end()));
  if (!outcome.succeeded()) {
    throw std::runtime_error("the override request failed: " +
                             outcome.message.value_or("status " + std::to_string(outcome.status)));
  }
}

}  // namespace bench
