/*
 * Passes the request's bytes to the client and turns an unsuccessful outcome into an exception,
 * whose text is the outcome's message or, when it has none, its status number.
 */
#include "bench/driver/checked_apply.h"

#include <stdexcept>

#include "tests/support/bytes_of.h"

namespace bench {

void applyOrThrow(privileged_helper::Client& client, const std::string& request) {
  const privileged_helper::OperationOutcome outcome =
      client.applyDisplayOverrides(test_support::bytesOf(request));
  if (!outcome.succeeded()) {
    throw std::runtime_error("the override request failed: " +
                             outcome.message.value_or("status " + std::to_string(outcome.status)));
  }
}

}  // namespace bench
