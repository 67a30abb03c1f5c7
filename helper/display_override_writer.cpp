#include "helper/display_override_writer.h"

#include <charconv>

#include "helper/display_override_request.h"
#include "helper/display_override_validation.h"
#include "helper/file_path.h"
#include "helper/privileged_helper_error.h"
#include "helper/privileged_helper_service.h"
#include "helper/system_tools.h"
#include "helper/tool_runner.h"

namespace helper {
namespace {

constexpr std::int64_t largestDisplayIdentifier = 4294967295;
constexpr FileAttributes overrideFileAttributes{.owner = 0, .group = 0, .permissions = 0644};

bool isDisplayIdentifier(std::int64_t identifier) {
  return identifier >= 0 && identifier <= largestDisplayIdentifier;
}

// printf's "%x": lowercase, no prefix, no leading zeros.
std::string hexadecimal(std::int64_t identifier) {
  char digits[16];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), identifier, 16);
  return std::string(digits, result.ptr);
}

}  // namespace

void applyDisplayOverrideRequest(ByteView request, PrivilegedHelperService& service) {
  const PrivilegedDisplayOverrideRequest decoded = decodeDisplayOverrideRequest(request);
  for (const auto& change : decoded.changes) {
    applyDisplayOverrideChange(service, change.vendorID, change.productID, change.propertyListData);
  }
  if (decoded.enableDisplayResolution) {
    runTool(defaultsToolPath, {"write", windowServerPreferences, displayResolutionEnabledKey, "-bool", "YES"});
  }
}

void applyDisplayOverrideChange(PrivilegedHelperService& service, std::int64_t vendorID, std::int64_t productID,
                                const std::optional<Bytes>& propertyListData) {
  if (!isDisplayIdentifier(vendorID) || !isDisplayIdentifier(productID)) {
    throw PrivilegedHelperError::invalidDisplayIdentifier();
  }
  const std::string vendorDirectory =
      appendingPathComponent(service.displayOverridesURL(), "DisplayVendorID-" + hexadecimal(vendorID));
  const std::string overrideFileName = "DisplayProductID-" + hexadecimal(productID);
  if (!propertyListData) {
    removeItemIfExists(service.fileManager(), appendingPathComponent(vendorDirectory, overrideFileName));
    return;
  }
  validateDisplayOverride(*propertyListData, vendorID, productID);
  const OpenDirectory directory = service.fileManager().createDirectory(vendorDirectory);
  directory.writeFileAtomically(overrideFileName, *propertyListData, overrideFileAttributes);
}

void removeItemIfExists(const FileAccess& fileManager, const std::string& path) {
  if (fileManager.fileExists(path)) {
    fileManager.removeItem(path);
  }
}

}  // namespace helper
