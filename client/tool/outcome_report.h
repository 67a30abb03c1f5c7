#pragma once

#include <iosfwd>

#include <privileged-helper/operation_outcome.h>

#include "client/tool/exit_status.h"

namespace client {

// The exit status that tells what the helper answered to a changing call.
ExitStatus exitStatusOf(const privileged_helper::OperationOutcome& outcome);

// Prints the answer to a changing call, "Done." on output or the helper's
// message (with the status and what to do about it) on errors, and returns
// its exit status.
ExitStatus reportOutcome(const privileged_helper::OperationOutcome& outcome, std::ostream& output,
                         std::ostream& errors);

}  // namespace client
