#pragma once

namespace client {

// The exit statuses of privileged-helper-client (documented in its manual).
enum ExitStatus : int {
  kExitSuccess = 0,
  // The helper answered that the operation failed or was not authorized.
  kExitFailureReply = 1,
  // The command line is wrong, a file it names cannot be read, or the
  // request is larger than the helper takes: nothing was sent.
  kExitUsage = 2,
  // No answer from the helper: it could not be reached, refused this
  // program, or closed the connection.
  kExitNoAnswer = 3,
};

}  // namespace client
