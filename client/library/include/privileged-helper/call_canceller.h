#pragma once

#include <privileged-helper/language_version.h>

#include <memory>

#include <privileged-helper/export.h>

namespace privileged_helper {

class CallCancellation;

// Cancels the calls of one Client from any thread, for example when the
// person closes the window that waits for a change while an authentication
// dialog is open. Obtained from Client::canceller(); it may outlive the
// Client, and then canceling does nothing.
class PRIVILEGED_HELPER_CLIENT_EXPORT CallCanceller {
 public:
  // Closes the Client's connection: the call waiting for its answer, and
  // every later call of that Client, throws ClientError with the reason
  // canceled. The helper sees its caller gone: it withdraws an open
  // authentication dialog and answers the authorization as canceled.
  // An operation that already runs goes on to its end. Safe to call from
  // any thread, more than once; throws nothing.
  void cancel() const noexcept;

 private:
  friend class Client;
  PRIVILEGED_HELPER_CLIENT_NO_EXPORT explicit CallCanceller(std::shared_ptr<CallCancellation> state);

  std::shared_ptr<CallCancellation> state_;
};

}  // namespace privileged_helper
