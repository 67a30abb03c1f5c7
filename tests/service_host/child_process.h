#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace service_host_test {

// A program the test starts in a process group of its own, with pipes to
// its standard input, output and error.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& arguments);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  void writeLine(const std::string& line);
  // The next line of standard output, without its newline; "" at its end.
  std::string readLine();
  // Sends line and returns the one-line answer.
  std::string ask(const std::string& line);
  void closeInput();

  // Waits for the end; the raw wait status. Reads what is left of the
  // output first, so that a chatty child cannot block on a full pipe.
  int wait();
  const std::string& output() const { return output_; }
  const std::string& errorOutput() const { return errorOutput_; }

  // Signals the child and everything it started (its process group).
  void kill(int signal);

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int outputPipe_ = -1;
  int errorPipe_ = -1;
  std::string pendingOutput_;
  std::string output_;
  std::string errorOutput_;
  bool waited_ = false;
  int status_ = 0;
};

// Runs a program to its end; its output, error output and wait status.
struct Completed {
  int status;
  std::string output;
  std::string errorOutput;
};
Completed runToEnd(const std::vector<std::string>& arguments);

// The arguments that run a program as the unprivileged user 65534.
std::vector<std::string> asNobody(std::vector<std::string> arguments);

}  // namespace service_host_test
