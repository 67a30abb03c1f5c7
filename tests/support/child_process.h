#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

// Where a child's standard error goes.
enum class ErrorOutput {
  captured,   // to a pipe, read by wait() into errorOutput()
  inherited,  // to this process's standard error
};

// A program started in a process group of its own, with pipes to its
// standard input and output. Every wait on it ends after the hang bound
// (tests/support/hang_bound.h) with an error that names the program and what
// was awaited; interrupted system calls are resumed. Dropping it kills the
// group and reaps the child.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& arguments,
                        ErrorOutput errorOutput = ErrorOutput::captured);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  void writeLine(const std::string& line);
  // The next line of standard output, without its newline; "" at its end.
  // `meaning` says what the line stands for ("the answer to call 7"), for
  // the error that names the wait if the line does not come.
  std::string readLine(const std::string& meaning = {});
  // Sends line and returns the one-line answer.
  std::string ask(const std::string& line);
  // Whether a whole line (or the end of the output) is ready to read now.
  bool hasLine();
  void closeInput();

  // Closes the input, reads what is left of the output (so that a chatty
  // child cannot block on a full pipe) and waits for the end; the raw wait
  // status.
  int wait();
  // What wait() read of the output after the last line taken.
  const std::string& output() const { return output_; }
  const std::string& errorOutput() const { return errorOutput_; }

  // Signals the child and everything it started (its process group).
  void kill(int signal);

 private:
  std::string describe() const;
  // Reads once from the output into pendingOutput_; false at its end.
  bool readSomeOutput();

  std::string program_;
  pid_t pid_ = -1;
  int input_ = -1;
  int outputPipe_ = -1;
  int errorPipe_ = -1;
  std::string pendingOutput_;
  bool outputEnded_ = false;
  std::string output_;
  std::string errorOutput_;
  bool waited_ = false;
  int status_ = 0;
};

// A program run to its end (standard error captured).
struct Completed {
  int status;  // the raw wait status
  std::string output;
  std::string errorOutput;
};
Completed runToEnd(const std::vector<std::string>& arguments);

// The standard output of a program run to its end; throws
// std::runtime_error, with its error output, unless it exits with status 0.
std::string outputOf(const std::vector<std::string>& arguments);

// The arguments that run a program as the unprivileged user 65534. A program
// given by its path is checked first: std::runtime_error at once, saying
// why, when that user cannot start it.
std::vector<std::string> asNobody(std::vector<std::string> arguments);

}  // namespace test_support
