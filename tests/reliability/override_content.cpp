/*
 * Builds override property lists whose every byte can be recomputed, and checks files against
 * them. isWholeOverride reads the tag back with tagOfOverride, rebuilds the content from it
 * through overrideContent and compares the two, so a cut or mixed file does not match.
 */
#include "tests/reliability/override_content.h"

#include <cstdio>

#include "protocol/base64.h"
#include "protocol/bytes.h"

namespace reliability {
namespace {

// Shared by writer and reader, so that tagOfOverride finds what overrideContent wrote.
constexpr const char* kTagStart = "<key>DisplayProductName</key><string>";
constexpr const char* kTagEnd = "</string>";

std::string hex(std::int64_t value) {
  char text[32];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::string overrideContent(std::int64_t vendorID, std::int64_t productID, const std::string& tag,
                            std::size_t padding) {
  protocol::Bytes edid(padding);
  for (std::size_t index = 0; index < padding; ++index) {
    // The cast keeps the low eight bits. A tag of five characters gives 5, 12, 19 and so on,
    // wrapping at index 36 from 257 to 1.
    edid[index] = static_cast<std::uint8_t>(index * 7 + tag.size());
  }
  std::string content =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>DisplayVendorID</key><integer>" +
      std::to_string(vendorID) + "</integer><key>DisplayProductID</key><integer>" + std::to_string(productID) +
      "</integer>" + kTagStart + tag + kTagEnd + "<key>IODisplayEDID</key><data>";
  protocol::appendBase64(edid, content);
  content += "</data></dict></plist>\n";
  return content;
}

std::optional<std::string> tagOfOverride(const std::string& content) {
  const std::size_t start = content.find(kTagStart);
  if (start == std::string::npos) {
    return std::nullopt;
  }
  // The search for the end starts behind the opening marker.
  const std::size_t tagStart = start + std::char_traits<char>::length(kTagStart);
  const std::size_t end = content.find(kTagEnd, tagStart);
  if (end == std::string::npos) {
    return std::nullopt;
  }
  return content.substr(tagStart, end - tagStart);
}

bool isWholeOverride(const std::string& content, std::int64_t vendorID, std::int64_t productID, std::size_t padding) {
  const std::optional<std::string> tag = tagOfOverride(content);
  return tag && content == overrideContent(vendorID, productID, *tag, padding);
}

// Vendor 4099 and product 2 end in "/DisplayVendorID-1003/DisplayProductID-2".
std::string overridePath(std::int64_t vendorID, std::int64_t productID) {
  return std::string(kOverrideRoot) + "/DisplayVendorID-" + hex(vendorID) + "/DisplayProductID-" + hex(productID);
}

}  // namespace reliability
