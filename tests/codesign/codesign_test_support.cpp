/*
 * Gives the signing tests their certificates, signed files, shell commands and raw file access.
 * Signing goes from signFile() through signingIdentity() to testPki(), which finds or makes the
 * certificates on first use. Failures to make the PKI or to open or write a file are thrown, while
 * a failing command is reported in its result.
 */
#include "tests/codesign/codesign_test_support.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "platform/codesign/file_signer.h"
#include "tests/support/child_process.h"

namespace codesign_test {

const std::filesystem::path& testPki() {
  static const std::filesystem::path pki = [] {
    if (const char* made = std::getenv("CODESIGN_TEST_PKI")) return std::filesystem::path(made);
    // Static, so the folder outlives this lambda and the returned path stays valid for later
    // calls.
    static TemporaryFolder folder;
    const std::filesystem::path path = folder / "pki";
    if (runCommand(quoteForShell(CODESIGN_MAKE_TEST_PKI) + " " + quoteForShell(path)).status != 0) {
      throw std::runtime_error("make-test-pki failed");
    }
    return path;
  }();
  return pki;
}

platform::codesign::SigningIdentity signingIdentity(const std::string& signer) {
  const std::filesystem::path& pki = testPki();
  // Leaves issued straight by a root need no chain.
  std::vector<std::string> chain;
  // For example, "leaf" gets intermediate.pem as its chain, and "untrusted-leaf" gets an empty
  // one.
  if (signer == "non-ca-intermediate-leaf") {
    chain.push_back(pki / "non-ca-intermediate.pem");
  } else if (signer != "untrusted-leaf" && signer != "non-ca-anchor-leaf") {
    chain.push_back(pki / "intermediate.pem");
  }
  return platform::codesign::loadSigningIdentity(pki / (signer + ".pem"), pki / (signer + ".key"), chain);
}

void signFile(const std::filesystem::path& file, const std::string& identifier,
              const std::optional<std::string>& team, const std::string& signer) {
  platform::codesign::signFile(file, file, platform::codesign::SigningRequest{identifier, team},
                               signingIdentity(signer));
}

CommandResult runCommand(const std::string& command) {
  test_support::ChildProcess shell({"/bin/sh", "-c", command}, test_support::ErrorOutput::inherited);
  const int status = shell.wait();
  // An exit status lies between 0 and 255, so -1 cannot be mistaken for one when the shell was
  // ended by a signal.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, shell.output()};
}

std::string quoteForShell(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
      // and a new one opened: it's becomes 'it'\''s'.
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

protocol::Bytes readFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return protocol::Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFileBytes(const std::filesystem::path& file, const protocol::Bytes& bytes) {
  // Truncating matters when the new content is shorter, or the old tail would remain.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace codesign_test
