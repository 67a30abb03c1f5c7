#include "tests/support/signed_programs.h"

#include <filesystem>
#include <vector>

#include "tests/support/child_process.h"

namespace test_support {

namespace fs = std::filesystem;

TestPki::TestPki(const std::string& folder) : folder_(folder) {
  outputOf({MAKE_TEST_PKI, folder_});
  fs::create_directories("/etc/code-signing/anchors");
  fs::copy_file(folder_ + "/anchor.pem", "/etc/code-signing/anchors/anchor.pem", fs::copy_options::overwrite_existing);
}

void TestPki::sign(const std::string& file, const std::string& identifier, const std::string& team,
                   const std::string& signer) const {
  std::vector<std::string> arguments = {CODESIGN_TOOL,   "sign",
                                        "--certificate", folder_ + "/" + signer + ".pem",
                                        "--key",         folder_ + "/" + signer + ".key",
                                        "--chain",       folder_ + "/intermediate.pem",
                                        "--identifier",  identifier};
  if (!team.empty()) arguments.insert(arguments.end(), {"--team", team});
  arguments.push_back(file);
  outputOf(arguments);
}

void installProgram(const std::string& source, const std::string& target) {
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms(0755));
}

}  // namespace test_support
