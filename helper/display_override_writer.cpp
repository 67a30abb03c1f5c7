/*
 * Maps each display to a file below the override root, in a directory named after the vendor ID
 * and under a name made from the product ID. Both entry points set up an OverrideRoot and a
 * validator and pass them to applyChange, which removes the file when there is no data and
 * otherwise validates and writes it. A whole request shares one root and one validator among its
 * changes.
 */
#include "helper/display_override_writer.h"

#include <charconv>
#include <utility>

#include "helper/display_override_validation.h"
#include "helper/privileged_helper_service.h"
#include "helper/protocol_types.h"
#include "helper/system_paths.h"
#include "helper/tool_runner.h"
#include "protocol/display_override_request.h"

namespace helper {
namespace {

constexpr std::int64_t kLargestDisplayIdentifier = 4294967295;
// Owned by root and writable by the owner alone, but readable by everyone.
constexpr FileAttributes kOverrideFileAttributes{.owner = 0, .group = 0, .permissions = 0644};

bool isDisplayIdentifier(std::int64_t identifier) {
  return identifier >= 0 && identifier <= kLargestDisplayIdentifier;
}

// printf's "%x": lowercase, no prefix, no leading zeros.
std::string hexadecimal(std::int64_t identifier) {
  // Sixteen characters hold any non-negative 64-bit value; the range check in applyChange keeps
  // negative ones, which would need a sign, from getting here.
  char digits[16];
  const auto result = std::to_chars(std::begin(digits), std::end(digits), identifier, 16);
  // to_chars writes no terminating NUL, so the end pointer gives the length. For example, 1552
  // becomes "610".
  return std::string(digits, result.ptr);
}

// The override root of one request, walked from "/" once and then shared by
// its changes, which work relative to it: a request of many changes does not
// walk the whole path again for each.
class OverrideRoot {
 public:
  OverrideRoot(const FileAccess& fileManager, std::string path) : fileManager_(fileManager), path_(std::move(path)) {}

  // The root, created with its parents when missing.
  const OpenDirectory& created() {
    if (!directory_) {
      // Reuses a root that existing() has already opened. When creation throws, nothing is stored.
      directory_.emplace(fileManager_.createDirectory(path_));
    }
    return *directory_;
  }

  // The root, or nullptr when there is none.
  const OpenDirectory* existing() {
    if (!directory_) {
      // An absent root is not remembered as absent: the next call looks again, and created() can
      // still make it.
      directory_ = fileManager_.openExistingDirectory(path_);
    }
    return directory_ ? &*directory_ : nullptr;
  }

 private:
  const FileAccess& fileManager_;
  const std::string path_;
  std::optional<OpenDirectory> directory_;
};

void applyChange(OverrideRoot& root, DisplayOverrideValidator& validator, std::int64_t vendorID, std::int64_t productID,
                 const std::optional<Bytes>& propertyListData) {
  // Must come before the names are built, since hexadecimal relies on the range.
  if (!isDisplayIdentifier(vendorID) || !isDisplayIdentifier(productID)) {
    throw PrivilegedHelperError::invalidDisplayIdentifier();
  }
  // Vendor 1552 and product 41001 give "DisplayVendorID-610" and "DisplayProductID-a029".
  const std::string vendorDirectory = "DisplayVendorID-" + hexadecimal(vendorID);
  const std::string overrideFileName = "DisplayProductID-" + hexadecimal(productID);
  if (!propertyListData) {
    // Removal opens what exists and creates nothing; a missing root, vendor directory or file
    // counts as done. The vendor directory stays even when this empties it.
    const OpenDirectory* overrides = root.existing();
    const std::optional<OpenDirectory> vendor =
        overrides ? overrides->openExistingSubdirectory(vendorDirectory) : std::nullopt;
    if (vendor && vendor->containsEntry(overrideFileName)) {
      vendor->removeEntry(overrideFileName);
    }
    return;
  }
  // Validation precedes created(), so a rejected property list leaves no new directories behind.
  validator.validate(*propertyListData, vendorID, productID);
  root.created().createSubdirectory(vendorDirectory).writeFileAtomically(overrideFileName, *propertyListData,
                                                                           kOverrideFileAttributes);
}

}  // namespace

void applyDisplayOverrideRequest(ByteView request, PrivilegedHelperService& service) {
  const protocol::PrivilegedDisplayOverrideRequest decoded = protocol::decodeDisplayOverrideRequest(request);
  OverrideRoot root(service.fileManager(), kDisplayOverridesPath);
  DisplayOverrideValidator validator;
  for (const auto& change : decoded.changes) {
    applyChange(root, validator, change.vendorID, change.productID, change.propertyListData);
  }
  // Reached only after every change has succeeded. When the flag is false the preference is left
  // as it stands, not switched off.
  if (decoded.enableDisplayResolution) {
    runTool(kDefaultsToolPath, {"write", kWindowServerPreferences, kDisplayResolutionEnabledKey, "-bool", "YES"});
  }
}

void applyDisplayOverrideChange(PrivilegedHelperService& service, std::int64_t vendorID, std::int64_t productID,
                                const std::optional<Bytes>& propertyListData) {
  OverrideRoot root(service.fileManager(), kDisplayOverridesPath);
  DisplayOverrideValidator validator;
  applyChange(root, validator, vendorID, productID, propertyListData);
}

void removeItemIfExists(const FileAccess& fileManager, const std::string& path) {
  // The check does not follow a final symbolic link, so a dangling link is also found and removed.
  if (fileManager.fileExists(path)) {
    fileManager.removeItem(path);
  }
}

}  // namespace helper
