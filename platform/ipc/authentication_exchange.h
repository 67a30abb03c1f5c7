#pragma once

#include <string_view>

namespace platform::ipc {

// The client's lines of the bus authentication (after the leading NUL byte),
// followed exactly as the bus library's server reads them, so that the relay
// knows where the messages begin: at the BEGIN line the server takes, and
// nowhere else. A line whose outcome at the server this class cannot tell
// for certain is refused instead, so the two never disagree.
//
// The server accepts the EXTERNAL mechanism with any identity (who the peer
// is was settled by admission) and answers every other mechanism with
// REJECTED; ANONYMOUS, which no client of this service uses, is refused here.
class AuthenticationExchange {
 public:
  enum class Kind {
    auth,             // AUTH ...
    data,             // DATA ...
    negotiateUnixFd,  // NEGOTIATE_UNIX_FD
    begin,            // BEGIN
    other,            // CANCEL, ERROR or anything the server answers with ERROR
  };
  enum class Outcome {
    goOn,          // more lines follow
    messagesNext,  // the server took BEGIN: the next byte starts a message
    refused,
  };

  // One whole line, without its "\r\n".
  Outcome line(std::string_view text);

  static Kind kindOf(std::string_view text);

 private:
  bool accepted_ = false;  // the server would take BEGIN now
};

}  // namespace platform::ipc
