#include "bench/support/override_requests.h"

#include "helper/base64.h"
#include "helper/display_override_request.h"
#include "tests/support/bytes_of.h"

namespace bench {
namespace {

using test_support::bytesOf;

constexpr std::size_t kDisplaysPerVendor = 16;

// The property list without its EDID bytes: what the filler adds to.
std::string propertyListAround(std::uint32_t vendor, std::uint32_t product, const std::string& edidBase64) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\">\n<dict>\n"
         "\t<key>DisplayProductName</key>\n\t<string>Benchmark Display</string>\n"
         "\t<key>DisplayVendorID</key>\n\t<integer>" + std::to_string(vendor) + "</integer>\n"
         "\t<key>DisplayProductID</key>\n\t<integer>" + std::to_string(product) + "</integer>\n"
         "\t<key>IODisplayEDID</key>\n\t<data>" + edidBase64 + "</data>\n"
         "</dict>\n</plist>\n";
}

std::string base64OfFiller(std::size_t textSize) {
  helper::Bytes filler(textSize / 4 * 3);
  for (std::size_t index = 0; index < filler.size(); ++index) filler[index] = static_cast<std::uint8_t>(index * 131);
  std::string text;
  helper::appendBase64(filler, text);
  return text;
}

}  // namespace

std::uint32_t vendorOfChange(std::size_t index) { return static_cast<std::uint32_t>(index % kDisplaysPerVendor); }

std::uint32_t productOfChange(std::size_t index) { return static_cast<std::uint32_t>(index); }

std::string overridePropertyList(std::uint32_t vendor, std::uint32_t product, std::size_t size) {
  const std::size_t frame = propertyListAround(vendor, product, "").size();
  return propertyListAround(vendor, product, base64OfFiller(size > frame ? size - frame : 0));
}

std::string overrideRequestOfChanges(std::size_t count, std::size_t propertyListSize) {
  helper::PrivilegedDisplayOverrideRequest request;
  for (std::size_t index = 0; index < count; ++index) {
    const std::uint32_t vendor = vendorOfChange(index);
    const std::uint32_t product = productOfChange(index);
    request.changes.push_back({vendor, product, bytesOf(overridePropertyList(vendor, product, propertyListSize))});
  }
  return helper::encodeDisplayOverrideRequest(request);
}

std::string overrideRequestOfSize(std::size_t size) {
  // The request carries the property list in base64: 4 characters for 3 bytes.
  constexpr std::size_t kRequestFrame = 100;
  const std::size_t propertyListSize = size > kRequestFrame ? (size - kRequestFrame) / 4 * 3 : 0;
  helper::PrivilegedDisplayOverrideRequest request;
  request.changes.push_back({0, 0, bytesOf(overridePropertyList(0, 0, propertyListSize))});
  return helper::encodeDisplayOverrideRequest(request);
}

}  // namespace bench
