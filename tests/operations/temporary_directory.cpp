/*
 * Creates a uniquely named folder for a test, removes it on destruction, and writes small shell
 * scripts that can be executed.
 */
#include "tests/operations/temporary_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace helper::testing {

TemporaryDirectory::TemporaryDirectory() {
  const char* base = std::getenv("TMPDIR");
  // mkdtemp replaces the six X in place, so the pattern must be a writable string and afterwards
  // holds the real name.
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/operations-test.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed for " + pattern);
  }
  // Canonical, so that paths built on it contain no link (/tmp may be one).
  path_ = std::filesystem::canonical(pattern);
}

TemporaryDirectory::~TemporaryDirectory() {
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void writeScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
}

}  // namespace helper::testing
