/*
 * Resets the display setup by removing files at fixed system paths and then running command-line
 * tools. Directory contents are listed and removed through one open directory, not by looking up a
 * full path for each entry. Which profiles go is decided from their names by
 * isUUIDNamedDisplayProfile, together with a test that the entry is no directory.
 */
#include "helper/display_configuration_reset.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

#include "helper/display_override_writer.h"
#include "helper/file_path.h"
#include "helper/privileged_helper_service.h"
#include "helper/protocol_types.h"
#include "helper/system_paths.h"
#include "helper/tool_runner.h"

namespace helper {
namespace {

constexpr std::size_t kUuidTextLength = 36;

// Five groups of 8, 4, 4, 4 and 12 hexadecimal digits, either case, joined by "-".
bool isUUIDText(std::string_view text) {
  if (text.size() != kUuidTextLength) {
    return false;
  }
  for (std::size_t index = 0; index < text.size(); ++index) {
    // The separators follow from the group lengths: 8, then 8 + 1 + 4 = 13, then 18 and 23. The
    // last 12 digits bring the length to 36.
    const bool separator = index == 8 || index == 13 || index == 18 || index == 23;
    const bool valid = separator ? text[index] == '-' : std::isxdigit(static_cast<unsigned char>(text[index])) != 0;
    if (!valid) {
      return false;
    }
  }
  return true;
}

std::string asciiLowercased(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char character) { return static_cast<char>(std::tolower(character)); });
  return text;
}

void removeUUIDNamedDisplayProfiles(const FileAccess& fileManager) {
  // A missing directory means there is nothing to remove; it must not become a failure that ends
  // the reset.
  if (!fileManager.fileExists(kDisplayProfilesPath)) {
    return;
  }
  const OpenDirectory directory = fileManager.openDirectory(kDisplayProfilesPath);
  for (const auto& name : directory.entryNames()) {
    // The joined path serves the name test only; the type test and the removal go by name within
    // the open directory.
    if (isUUIDNamedDisplayProfile(appendingPathComponent(kDisplayProfilesPath, name)) &&
        !directory.isDirectory(name)) {
      directory.removeEntry(name);
    }
  }
}

void emptyDirectory(const FileAccess& fileManager, const std::string& path) {
  if (!fileManager.fileExists(path)) {
    return;
  }
  const OpenDirectory directory = fileManager.openDirectory(path);
  for (const auto& name : directory.entryNames()) {
    directory.removeEntry(name);
  }
}

// The reset goes on whatever the tool does.
void runToolIgnoringFailure(const std::string& executablePath, const std::vector<std::string>& arguments) {
  // Just these two exception types are dropped; others, such as std::bad_alloc, still reach the
  // caller.
  try {
    runTool(executablePath, arguments);
  } catch (const PrivilegedHelperError&) {
  } catch (const PlatformError&) {
  }
}

}  // namespace

bool isUUIDNamedDisplayProfile(const std::string& path) {
  const std::string standardized = standardizedPath(path);
  // The parent has to match exactly, so a file in a subdirectory does not qualify.
  if (deletingLastPathComponent(standardized) != kDisplayProfilesPath) {
    return false;
  }
  const std::string name = lastPathComponent(standardized);
  const std::string extension = asciiLowercased(pathExtension(name));
  if (extension != "icc" && extension != "icm") {
    return false;
  }
  // "-" and the UUID text, all ASCII: as many bytes as characters.
  const std::string stem = deletingPathExtension(name);
  // A shorter stem would make the subtraction below wrap. For a stem of 46 bytes the tail starts
  // at 46 - 37 = 9; what stands before it does not matter and may be nothing.
  if (stem.size() < kUuidTextLength + 1) {
    return false;
  }
  const std::string_view tail = std::string_view(stem).substr(stem.size() - kUuidTextLength - 1);
  return tail.front() == '-' && isUUIDText(tail.substr(1));
}

void resetDisplayConfiguration(PrivilegedHelperService& service, bool clearNVRAM) {
  const FileAccess& fileManager = service.fileManager();
  removeItemIfExists(fileManager, kDisplayPreferencesPath);
  removeUUIDNamedDisplayProfiles(fileManager);
  emptyDirectory(fileManager, kDisplayOverridesPath);
  runToolIgnoringFailure(kDefaultsToolPath, {"delete", kWindowServerPreferences, kDisplayResolutionEnabledKey});
  if (clearNVRAM) {
    runToolIgnoringFailure(kNvramToolPath, {"-c"});
  }
}

}  // namespace helper
