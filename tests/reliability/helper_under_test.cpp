/*
 * Prepares the programs and sandbox state that the reliability tests share, and reads back what a
 * run left behind. The first call of signedPrograms() installs and signs the binaries;
 * HelperUnderTest's default argument and Session both go through it, so either may be created
 * first. The tree functions turn a folder into sorted text lines, which lets a test compare disk
 * states with ==.
 */
#include "tests/reliability/helper_under_test.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tests/support/sandbox.h"

namespace reliability {
namespace {

namespace fs = std::filesystem;

const std::string kWork = "/run/reliability";
const std::string kBin = kWork + "/bin";

std::string install(const std::string& source, const std::string& name) {
  const std::string target = kBin + "/" + name;
  test_support::installProgram(source, target);
  return target;
}

}  // namespace

const Programs& signedPrograms() {
  static const Programs programs = [] {
    fs::create_directories(kBin);
    // The umask can narrow the mode of a newly created folder, so kWork's is set outright.
    fs::permissions(kWork, fs::perms(0755));
    const test_support::TestPki pki(kWork + "/pki");
    Programs made;
    made.helper = install(HELPER_BINARY, "privileged-helper");
    pki.sign(made.helper, test_support::kHelperIdentifier);
    made.peer = install(PEER_BINARY, "reliability-peer");
    pki.sign(made.peer, test_support::kClientIdentifier);
    // Signing works on the installed copies, so this second copy of the same binary stays
    // unsigned.
    made.unsignedPeer = install(PEER_BINARY, "unsigned-peer");
    return made;
  }();
  return programs;
}

HelperUnderTest::HelperUnderTest(const std::string& helper)
    : ActivatedServer(ACTIVATOR_BINARY, kSocket, helper, /*startNow=*/false, ErrorOutput::inherited) {}

Session::Session() : process_({signedPrograms().peer, "session", kSocket}, ErrorOutput::inherited) {
  // Blocks until the peer reports, so a constructed Session is already connected.
  const std::string greeting = process_.readLine();
  if (greeting != "ready") throw std::runtime_error("the session peer did not connect: " + greeting);
}

void Session::close() {
  // End of input is what ends the peer's session; waiting first would block.
  process_.closeInput();
  process_.wait();
}

std::string sha256Hex(const std::string& file) {
  return test_support::outputOf({"/usr/bin/sha256sum", file}).substr(0, 64);
}

std::size_t toolRuns(const std::string& name) {
  const std::vector<std::string> sequence = sandbox::toolSequence();
  return static_cast<std::size_t>(std::count(sequence.begin(), sequence.end(), name));
}

std::vector<std::string> snapshotTree(const std::string& root) {
  std::vector<std::string> entries;
  if (!fs::exists(fs::symlink_status(root))) return entries;
  for (auto iterator = fs::recursive_directory_iterator(root); iterator != fs::recursive_directory_iterator(); ++iterator) {
    const fs::path& path = iterator->path();
    // Links are tested first because is_regular_file() follows them and would record the target's
    // content instead.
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
    // Cuts "/a/.tmp = text" to "/a/.tmp", so that "/." inside a file's content cannot match.
    // Folder entries have no " = " part.
    const std::string path = entry.substr(0, entry.find(' '));
    if (path.find("/.") != std::string::npos) found.push_back(path);
  }
  return found;
}

int settingFromEnvironment(const char* name, int fallback) {
  const char* value = std::getenv(name);
  // A set variable wins even if it is not a number: atoi then gives 0, not the fallback.
  return value != nullptr ? std::atoi(value) : fallback;
}

pid_t polkitdPid() {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string command;
    // A process that ended during the scan has no readable comm and is passed over.
    if (std::getline(comm, command) && command == "polkitd") return static_cast<pid_t>(std::stoi(name));
  }
  return -1;
}

}  // namespace reliability
