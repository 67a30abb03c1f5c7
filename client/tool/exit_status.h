#pragma once

namespace client {

// The exit statuses of privileged-helper-client (documented in --help and
// the manual): one for each thing that a script may want to tell apart.
enum ExitStatus : int {
  kExitSuccess = 0,
  // The helper answered that the operation did not complete.
  kExitOperationFailed = 1,
  // The command line is wrong, a file it names cannot be used, or the
  // request is larger than the helper takes: nothing was sent.
  kExitUsage = 2,
  // No answer from the helper: it could not be reached, refused this
  // program, or closed the connection.
  kExitNoAnswer = 3,
  // The authorization was refused: denied (-60005), canceled (-60006), no
  // one could be asked for the password (-60007), or polkit could not
  // decide (-60008, and any other status).
  kExitAuthorizationDenied = 4,
  kExitAuthorizationCanceled = 5,
  kExitInteractionNotAllowed = 6,
  kExitAuthorizationUnavailable = 7,
};

}  // namespace client
