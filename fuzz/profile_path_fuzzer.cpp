// Path standardization decides whether a client's path lies inside the
// profile tree, and the profile-name test which files a reset removes. On any
// text: a standardized path is absolute, has no empty, "." or ".." component
// and no trailing "/", and standardizing it again changes nothing; the name
// test gives the same answer before and after standardization and says yes
// only for a direct entry of the display profile folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "helper/display_configuration_reset.h"
#include "helper/file_path.h"

namespace {

constexpr std::string_view kDisplayProfilesPath = "/Library/ColorSync/Profiles/Displays";

void checkStandardized(const std::string& path) {
  fuzz::require(!path.empty() && path.front() == '/', "a standardized path is not absolute");
  fuzz::require(path == "/" || path.back() != '/', "a standardized path ends with '/'");
  fuzz::require(path.find("//") == std::string::npos, "a standardized path holds an empty component");
  for (const std::string& component : helper::pathComponents(path)) {
    fuzz::require(component != "." && component != "..", "a standardized path holds '.' or '..'");
  }
  fuzz::require(helper::standardizedPath(path) == path, "standardizing a standardized path changed it");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built by appending: GCC 12 at -O3 reports a false -Wrestrict for "/" + string.
  std::string path(1, '/');
  path.append(reinterpret_cast<const char*>(data), size);
  const std::string standardized = helper::standardizedPath(path);
  checkStandardized(standardized);

  const bool isProfile = helper::isUUIDNamedDisplayProfile(path);
  fuzz::require(helper::isUUIDNamedDisplayProfile(standardized) == isProfile,
                "the profile-name test depends on how the path is spelled");
  if (isProfile) {
    fuzz::require(helper::deletingLastPathComponent(standardized) == kDisplayProfilesPath,
                  "a profile outside the display profile folder passed the name test");
  }
  return 0;
}
