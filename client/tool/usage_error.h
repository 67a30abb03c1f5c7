#pragma once

#include <stdexcept>

namespace client {

// A mistake in the command line (exit status 2): the message says which
// argument is wrong.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that the command line names and that cannot be read, or does not
// hold what it must (exit status 2).
class UnusableFile : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace client
