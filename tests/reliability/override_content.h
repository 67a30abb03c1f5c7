#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace reliability {

// The override property list the reliability peers write: it names its
// display and carries a tag that tells each write apart, and `padding` bytes
// of EDID data to make it as large as a test needs. Every byte follows from
// the four values, so a file can be checked against the write it came from.
std::string overrideContent(std::int64_t vendorID, std::int64_t productID, const std::string& tag, std::size_t padding);

// The tag of a file written by overrideContent, if it is one.
std::optional<std::string> tagOfOverride(const std::string& content);

// Whether content is exactly what overrideContent gives for its own tag: a
// whole file from one write, not a mix or a cut.
bool isWholeOverride(const std::string& content, std::int64_t vendorID, std::int64_t productID, std::size_t padding);

// "/Library/Displays/Contents/Resources/Overrides/DisplayVendorID-<hex>/DisplayProductID-<hex>".
std::string overridePath(std::int64_t vendorID, std::int64_t productID);
inline constexpr const char* kOverrideRoot = "/Library/Displays/Contents/Resources/Overrides";

}  // namespace reliability
