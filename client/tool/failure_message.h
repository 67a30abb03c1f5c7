#pragma once

#include <string>

#include <privileged-helper/client_error.h>

#include "client/tool/command_line.h"

namespace client {

// What a person reads when the helper gave no answer: what happened, and
// what most likely caused it.
std::string describeFailure(const privileged_helper::ClientError& error, const Destination& destination);

}  // namespace client
