#include "tests/reliability/helper_under_test.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "tests/support/sandbox.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;

const std::string kWork = "/run/reliability";
const std::string kPki = kWork + "/pki";
const std::string kBin = kWork + "/bin";
const std::string kClientIdentifier = kHelperIdentifier.substr(0, kHelperIdentifier.rfind('.'));

void runOrThrow(const std::vector<std::string>& arguments) {
  Process process(arguments);
  process.closeInput();
  while (!process.readLine().empty()) {
  }
  const int status = process.wait();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(arguments.at(0) + " failed");
}

void sign(const std::string& file, const std::string& identifier) {
  runOrThrow({CODESIGN_TOOL, "sign", "--certificate", kPki + "/leaf.pem", "--key", kPki + "/leaf.key", "--chain",
              kPki + "/intermediate.pem", "--identifier", identifier, "--team", "TEAM1", file});
}

std::string install(const std::string& source, const std::string& name) {
  const std::string target = kBin + "/" + name;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms(0755));
  return target;
}

[[noreturn]] void hung(const std::string& what) {
  throw std::runtime_error("no progress within the hang bound while " + what);
}

}  // namespace

const Programs& signedPrograms() {
  static const Programs programs = [] {
    fs::create_directories(kBin);
    fs::permissions(kWork, fs::perms(0755));
    runOrThrow({MAKE_TEST_PKI, kPki});
    fs::create_directories("/etc/code-signing/anchors");
    fs::copy_file(kPki + "/anchor.pem", "/etc/code-signing/anchors/anchor.pem", fs::copy_options::overwrite_existing);
    Programs made;
    made.helper = install(HELPER_BINARY, "privileged-helper");
    sign(made.helper, kHelperIdentifier);
    made.peer = install(PEER_BINARY, "reliability-peer");
    sign(made.peer, kClientIdentifier);
    made.unsignedPeer = install(PEER_BINARY, "unsigned-peer");
    return made;
  }();
  return programs;
}

Process::Process(const std::vector<std::string>& arguments) {
  int inputPipe[2], outputPipe[2];
  if (::pipe2(inputPipe, O_CLOEXEC) != 0 || ::pipe2(outputPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    ::dup2(inputPipe[0], 0);
    ::dup2(outputPipe[1], 1);
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(inputPipe[0]);
  ::close(outputPipe[1]);
  input_ = inputPipe[1];
  output_ = outputPipe[0];
}

Process::~Process() {
  if (!waited_) {
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (input_ >= 0) ::close(input_);
  ::close(output_);
}

void Process::writeLine(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    throw std::runtime_error("cannot write to the child");
  }
}

bool Process::hasLine() {
  for (;;) {
    if (pending_.find('\n') != std::string::npos) return true;
    pollfd ready{output_, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) return false;
    char buffer[4096];
    const ssize_t count = ::read(output_, buffer, sizeof buffer);
    if (count <= 0) return !pending_.empty();
    pending_.append(buffer, static_cast<std::size_t>(count));
  }
}

std::string Process::readLine() {
  const auto deadline = std::chrono::steady_clock::now() + kHangBound;
  for (;;) {
    const std::size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    pollfd ready{output_, POLLIN, 0};
    if (::poll(&ready, 1, 1000) == 0) {
      if (std::chrono::steady_clock::now() > deadline) hung("waiting for a child's output");
      continue;
    }
    char buffer[4096];
    const ssize_t count = ::read(output_, buffer, sizeof buffer);
    if (count <= 0) return std::exchange(pending_, std::string());
    pending_.append(buffer, static_cast<std::size_t>(count));
  }
}

void Process::drainOutput() {
  char buffer[4096];
  while (::read(output_, buffer, sizeof buffer) > 0) {
  }
}

std::string Process::ask(const std::string& line) {
  writeLine(line);
  return readLine();
}

void Process::closeInput() {
  ::close(input_);
  input_ = -1;
}

void Process::kill(int signal) { ::kill(pid_, signal); }

int Process::wait() {
  if (!waited_) {
    drainOutput();
    const auto deadline = std::chrono::steady_clock::now() + kHangBound;
    while (::waitpid(pid_, &status_, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) hung("waiting for a child to end");
      ::usleep(10000);
    }
    waited_ = true;
  }
  return status_;
}

std::string runToEnd(const std::vector<std::string>& arguments) {
  Process process(arguments);
  process.closeInput();
  std::string output;
  for (std::string line = process.readLine(); !line.empty(); line = process.readLine()) output += line + "\n";
  process.wait();
  return output;
}

HelperUnderTest::HelperUnderTest(const std::string& helper) : activator_({ACTIVATOR_BINARY, kSocket, helper}) {
  if (activator_.readLine() != "listening") throw std::runtime_error("the socket activator did not start");
}

pid_t HelperUnderTest::expectStarted() {
  const std::string report = nextReport();
  if (report.rfind("started ", 0) != 0) throw std::runtime_error("expected the helper to start, got: " + report);
  return static_cast<pid_t>(std::stoi(report.substr(8)));
}

Session::Session() : process_({signedPrograms().peer, "session", kSocket}) {
  const std::string greeting = process_.readLine();
  if (greeting != "ready") throw std::runtime_error("the session peer did not connect: " + greeting);
}

void Session::close() {
  process_.closeInput();
  process_.wait();
}

std::string sha256Hex(const std::string& file) { return runToEnd({"/usr/bin/sha256sum", file}).substr(0, 64); }

std::size_t toolRuns(const std::string& name) {
  const std::vector<std::string> sequence = sandbox::toolSequence();
  return static_cast<std::size_t>(std::count(sequence.begin(), sequence.end(), name));
}

std::vector<std::string> snapshotTree(const std::string& root) {
  std::vector<std::string> entries;
  if (!fs::exists(fs::symlink_status(root))) return entries;
  for (auto iterator = fs::recursive_directory_iterator(root); iterator != fs::recursive_directory_iterator(); ++iterator) {
    const fs::path& path = iterator->path();
    if (iterator->is_symlink()) {
      entries.push_back(path.string() + " -> " + fs::read_symlink(path).string());
    } else if (iterator->is_regular_file()) {
      entries.push_back(path.string() + " = " + sandbox::readFile(path.string()));
    } else {
      entries.push_back(path.string() + "/");
    }
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::vector<std::string> temporaryFilesUnder(const std::string& root) {
  std::vector<std::string> found;
  for (const std::string& entry : snapshotTree(root)) {
    const std::string path = entry.substr(0, entry.find(' '));
    if (path.find("/.") != std::string::npos) found.push_back(path);
  }
  return found;
}

int settingFromEnvironment(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : fallback;
}

pid_t polkitdPid() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    if (std::getline(comm, command) && command == "polkitd") return static_cast<pid_t>(std::stoi(name));
  }
  return -1;
}

}  // namespace reliability
