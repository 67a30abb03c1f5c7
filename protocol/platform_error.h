#pragma once

#include <stdexcept>
#include <string>

namespace protocol {

// A failure that the platform reports (file system, property lists, JSON
// decoding, launching a tool). It travels unwrapped to the operation frame,
// which answers it with what() as the message and status 0.
class PlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;

  // "<what>: <strerror(error)>", for failures of POSIX calls.
  static PlatformError fromErrno(const std::string& what, int error);
};

}  // namespace protocol
