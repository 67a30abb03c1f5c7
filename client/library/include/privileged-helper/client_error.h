#pragma once

#include <privileged-helper/language_version.h>

#include <stdexcept>
#include <string>

#include <privileged-helper/export.h>

namespace privileged_helper {

// No answer from the helper. what() describes the failure with the system's
// words; reason() tells which kind it was, for messages of the application's
// own. The one exception of the library's calls besides std::bad_alloc and
// std::invalid_argument for an argument that cannot be sent (client.h).
class PRIVILEGED_HELPER_CLIENT_EXPORT ClientError : public std::runtime_error {
 public:
  enum class Reason {
    // No connection could be made (errorNumber() says why, for example
    // ENOENT: nothing listens at the socket's path).
    unreachable,
    // The helper closed the connection before it accepted this process:
    // the process is not signed as the helper's client, or the helper could
    // not start.
    refused,
    // The helper accepted the connection and closed it before answering.
    disconnected,
    // Anything else: no answer in time (errorNumber() ETIMEDOUT), an error
    // answer, a malformed reply, a system call of the library that failed.
    failed,
    // A CallCanceller canceled the call (errorNumber() ECANCELED).
    canceled,
  };

  ClientError(Reason reason, int errorNumber, const std::string& description);
  ~ClientError() override;

  Reason reason() const noexcept { return reason_; }
  // The errno value of the underlying failure, or 0.
  int errorNumber() const noexcept { return errorNumber_; }

 private:
  Reason reason_;
  int errorNumber_;
};

}  // namespace privileged_helper
