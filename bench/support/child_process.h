#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// A program started with its standard output on a pipe that this side reads
// line by line. The destructor ends it (SIGTERM) if it still runs, and reaps it.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The next line without its newline; throws std::runtime_error at the end.
  std::string readLine();
  // Everything still to come on its standard output.
  std::string readToEnd();
  // Waits for the end; the wait status.
  int wait();

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string buffered_;
};

// Runs a program to its end and returns its standard output; throws
// std::runtime_error unless it exits with status 0.
std::string outputOf(const std::vector<std::string>& arguments);

}  // namespace bench
