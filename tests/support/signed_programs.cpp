/*
 * Prepares signed programs for tests by running other tools through outputOf(), so that a failing
 * tool throws with its error output. Constructing a TestPki fills its folder and installs the
 * anchor below /etc, which needs write access there; sign() then picks the signer's files from
 * that folder by name. installProgram() copies a program together with the project libraries it
 * loads.
 */
#include "tests/support/signed_programs.h"

#include <filesystem>
#include <sstream>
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
  // Without a team the option is left out, not passed empty.
  if (!team.empty()) arguments.insert(arguments.end(), {"--team", team});
  arguments.push_back(file);
  outputOf(arguments);
}

namespace {

// The libraries that the program at path loads from outside the system's
// library folders, as the loader resolves them now: this build's own.
std::vector<std::string> projectLibrariesOf(const std::string& path) {
  std::istringstream lines(outputOf({"ldd", path}));
  std::vector<std::string> libraries;
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t arrow = line.find("=> /");
    if (arrow == std::string::npos) continue;
    // In "libx.so => /build/libx.so (0x7f)" the path starts 3 characters after the arrow's first
    // and ends before " (", which gives /build/libx.so.
    const std::string library = line.substr(arrow + 3, line.find(" (", arrow) - arrow - 3);
    // "/lib" has no closing slash so that it covers /lib64 too.
    if (library.rfind("/usr/", 0) != 0 && library.rfind("/lib", 0) != 0) libraries.push_back(library);
  }
  return libraries;
}

void copyExecutable(const std::string& source, const std::string& target) {
  fs::copy_file(source, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms(0755));
}

}  // namespace

void installProgram(const std::string& source, const std::string& target) {
  copyExecutable(source, target);
  const fs::path folder = fs::path(target).parent_path();
  for (const std::string& library : projectLibrariesOf(source)) {
    // Libraries keep their file names, so programs installed in one folder share them and the last
    // copy wins.
    copyExecutable(library, folder / fs::path(library).filename());
  }
}

}  // namespace test_support
