#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "protocol/bytes.h"
#include "platform/codesign/signing_identity.h"
#include "tests/support/temporary_folder.h"

namespace codesign_test {

// The test PKI of tests/support/make-test-pki, made once per test run (the
// ctest fixture names its folder in CODESIGN_TEST_PKI) or once per process.
const std::filesystem::path& testPki();

using test_support::TemporaryFolder;

// The PKI's certificate named `signer` (e.g. "leaf", "untrusted-leaf") with
// its key, and the intermediate that issued it, if any.
platform::codesign::SigningIdentity signingIdentity(const std::string& signer);

// Signs `file` in place with signingIdentity(signer) through the library.
void signFile(const std::filesystem::path& file, const std::string& identifier,
              const std::optional<std::string>& team, const std::string& signer = "leaf");

// Runs a command through the shell; gives its exit status and standard output.
struct CommandResult {
  int status = -1;
  std::string output;
};
CommandResult runCommand(const std::string& command);

std::string quoteForShell(const std::string& text);

protocol::Bytes readFileBytes(const std::filesystem::path& file);
void writeFileBytes(const std::filesystem::path& file, const protocol::Bytes& bytes);

}  // namespace codesign_test
