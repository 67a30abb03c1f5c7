#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/support/activated_server.h"
#include "tests/support/child_process.h"
#include "tests/support/signed_programs.h"

namespace reliability {

using test_support::ChildProcess;
using test_support::ErrorOutput;
using test_support::exitedReport;
using test_support::killedReport;
using test_support::runToEnd;

inline const std::string& kSocket = test_support::kHelperSocket;

// The PKI, the anchor at its fixed path, the signed helper and the signed and
// unsigned peers, made once per test program in the sandbox.
struct Programs {
  std::string helper;          // signed as the helper
  std::string peer;            // reliability-peer signed as the client
  std::string unsignedPeer;    // the same program, unsigned
};
const Programs& signedPrograms();

// The signed helper under its socket activator, which starts it on the
// first connection and reports "started PID" and "exited PID STATUS" or
// "killed PID SIGNAL".
class HelperUnderTest : public test_support::ActivatedServer {
 public:
  // helper: the program the activator starts (the signed helper, or a
  // wrapper that execs it).
  explicit HelperUnderTest(const std::string& helper = signedPrograms().helper);
};

// A signed peer running `session`: one connection and a command per line.
class Session {
 public:
  Session();
  std::string ask(const std::string& command) { return process_.ask(command); }
  void close();

 private:
  ChildProcess process_;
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
