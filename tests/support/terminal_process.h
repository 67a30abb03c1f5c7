#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace test_support {

// A program run on a terminal of its own: a pseudo-terminal that is its
// controlling terminal and its standard input, output and error, whose other
// side the test holds, as a person at a terminal would. Every wait ends
// after the hang bound. Dropping it kills the program and reaps it.
class TerminalProcess {
 public:
  // ownerUid: the terminal's owner, the user the program runs as.
  TerminalProcess(const std::vector<std::string>& arguments, uid_t ownerUid);
  ~TerminalProcess();
  TerminalProcess(const TerminalProcess&) = delete;
  TerminalProcess& operator=(const TerminalProcess&) = delete;

  // Reads what the program writes until text has appeared; what was read
  // up to and including it.
  std::string readUntil(const std::string& text);
  // Writes bytes as if typed.
  void type(const std::string& bytes);
  // Waits until the program has turned the terminal's echo off, as a
  // password prompt does (what is typed before that may be discarded), then
  // types bytes.
  void typeSecret(const std::string& bytes);
  // Reads everything until the program has closed the terminal, then waits
  // for its end; the raw wait status. transcript() holds what it wrote.
  int wait();
  // Everything the program wrote to the terminal so far.
  const std::string& transcript() const { return transcript_; }

 private:
  // Reads what is there within the bound; false at the terminal's end.
  bool readMore();

  int master_ = -1;
  pid_t pid_ = -1;
  std::string transcript_;
  std::size_t consumed_ = 0;
};

}  // namespace test_support
