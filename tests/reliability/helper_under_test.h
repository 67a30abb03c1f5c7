#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace reliability {

// Every wait on another process ends after this long and fails the test: a
// bound against hangs, never a measure of speed.
inline constexpr std::chrono::seconds kHangBound{600};

inline const std::string kHelperIdentifier = HELPER_IDENTIFIER;
inline const std::string kSocket = "/run/" + kHelperIdentifier + ".sock";

// The PKI, the anchor at its fixed path, the signed helper and the signed and
// unsigned peers, made once per test program in the sandbox.
struct Programs {
  std::string helper;          // signed as the helper
  std::string peer;            // reliability-peer signed as the client
  std::string unsignedPeer;    // the same program, unsigned
};
const Programs& signedPrograms();

// A child process with pipes to its standard input and output; standard
// error goes to the test's. Killed (its whole process group) when dropped.
class Process {
 public:
  explicit Process(const std::vector<std::string>& arguments);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  void writeLine(const std::string& line);
  // The next line of output; "" at its end. Fails the test after kHangBound.
  std::string readLine();
  std::string ask(const std::string& line);
  // Whether a whole line is ready to read right now.
  bool hasLine();
  void closeInput();
  void kill(int signal);
  // The wait status; reads what is left of the output first.
  int wait();

 private:
  void drainOutput();

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string pending_;
  bool waited_ = false;
  int status_ = 0;
};

// Runs a program to its end; its output.
std::string runToEnd(const std::vector<std::string>& arguments);

// The helper under its socket activator, which starts it on the first
// connection and reports "started PID" and "exited STATUS"/"killed SIGNAL".
class HelperUnderTest {
 public:
  // helper: the program the activator starts (the signed helper, or a
  // wrapper that execs it).
  explicit HelperUnderTest(const std::string& helper = signedPrograms().helper);
  // The activator's next report.
  std::string nextReport() { return activator_.readLine(); }
  // Reads "started PID" and returns the pid.
  pid_t expectStarted();
  // Whether the activator has reported nothing new (no exit, no restart).
  bool quiet() { return !activator_.hasLine(); }

 private:
  Process activator_;
};

// A signed peer running `session`: one connection and a command per line.
class Session {
 public:
  Session();
  std::string ask(const std::string& command) { return process_.ask(command); }
  void close();

 private:
  Process process_;
};

std::string sha256Hex(const std::string& file);

// The number of runs of a recording fake tool ("defaults" or "nvram").
std::size_t toolRuns(const std::string& name);

// Every file and link under root with its content (links: "-> target").
std::vector<std::string> snapshotTree(const std::string& root);

// Entries under root whose name starts with ".": the writer's temporary files.
std::vector<std::string> temporaryFilesUnder(const std::string& root);

// A count from the environment (for the long versions of the tests), or fallback.
int settingFromEnvironment(const char* name, int fallback);

// The pid of the running polkitd, or -1.
pid_t polkitdPid();

}  // namespace reliability
