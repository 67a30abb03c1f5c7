/*
 * Makes override requests as finished text for benchmarks. Each request starts as a property list,
 * either XML padded to a wanted size or a binary list written byte by byte, which goes into a
 * change and then through the protocol encoder. The encoder puts the list in base64, so the filler
 * inside the XML, itself base64, is encoded twice. The filler is computed rather than random, so
 * the same arguments give the same property list.
 */
#include "bench/support/override_requests.h"

#include <vector>

#include "protocol/base64.h"
#include "protocol/display_override_request.h"
#include "tests/support/bytes_of.h"

namespace bench {
namespace {

using test_support::bytesOf;

// Serves as a modulus, so it sets how many different vendors occur: changes 0 to 15 get vendors 0
// to 15, and change 16 starts again at vendor 0.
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

// Rounds down to whole groups of 4 characters, so the text needs no padding and is up to 3
// characters short: a textSize of 602 gives 450 bytes and 600 characters.
std::string base64OfFiller(std::size_t textSize) {
  protocol::Bytes filler(textSize / 4 * 3);
  // As 131 is odd, the low byte runs through all 256 values before it repeats.
  for (std::size_t index = 0; index < filler.size(); ++index) filler[index] = static_cast<std::uint8_t>(index * 131);
  std::string text;
  protocol::appendBase64(filler, text);
  return text;
}

// A binary object's marker with a count above 14: the count follows as a
// 4-byte integer.
void appendLongMarker(protocol::Bytes& bytes, std::uint8_t type, std::uint32_t count) {
  // 0x12 announces an integer of 2^2 bytes, written high byte first. A 15-character ASCII key thus
  // starts 5F 12 00 00 00 0F.
  bytes.insert(bytes.end(), {static_cast<std::uint8_t>(type << 4 | 0xF), 0x12});
  for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<std::uint8_t>(count >> shift));
}

void appendASCIIKey(protocol::Bytes& bytes, const std::string& key) {
  appendLongMarker(bytes, 0x5, static_cast<std::uint32_t>(key.size()));
  bytes.insert(bytes.end(), key.begin(), key.end());
}

}  // namespace

std::uint32_t vendorOfChange(std::size_t index) { return static_cast<std::uint32_t>(index % kDisplaysPerVendor); }

std::uint32_t productOfChange(std::size_t index) { return static_cast<std::uint32_t>(index); }

std::string overridePropertyList(std::uint32_t vendor, std::uint32_t product, std::size_t size) {
  // Measured with the real IDs, because their number of digits changes the frame. A size below the
  // frame gives the bare frame, which is then longer than asked.
  const std::size_t frame = propertyListAround(vendor, product, "").size();
  return propertyListAround(vendor, product, base64OfFiller(size > frame ? size - frame : 0));
}

std::string overrideRequestOfChanges(std::size_t count, std::size_t propertyListSize) {
  protocol::PrivilegedDisplayOverrideRequest request;
  for (std::size_t index = 0; index < count; ++index) {
    const std::uint32_t vendor = vendorOfChange(index);
    const std::uint32_t product = productOfChange(index);
    request.changes.push_back({vendor, product, bytesOf(overridePropertyList(vendor, product, propertyListSize))});
  }
  return protocol::encodeDisplayOverrideRequest(request);
}

std::string overrideRequestOfSize(std::size_t size) {
  // The request carries the property list in base64: 4 characters for 3 bytes.
  constexpr std::size_t kRequestFrame = 100;
  // The reverse of the base64 growth: for a size of 10100, 10000 characters remain, which hold
  // 7500 bytes. A small size still yields the bare property list, so the request has a minimum
  // length.
  const std::size_t propertyListSize = size > kRequestFrame ? (size - kRequestFrame) / 4 * 3 : 0;
  protocol::PrivilegedDisplayOverrideRequest request;
  request.changes.push_back({0, 0, bytesOf(overridePropertyList(0, 0, propertyListSize))});
  return protocol::encodeDisplayOverrideRequest(request);
}

std::string expandingOverrideRequest(std::size_t sharedSize, std::uint32_t references) {
  // Objects: 0 the dictionary, 1 to 3 its keys, 4 and 5 the IDs, 6 the
  // array, 7 the shared object; references take one byte, offsets four.
  protocol::Bytes list = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<std::uint32_t> offsets;
  // Must run just before an object's first byte, since the order of these calls gives the objects
  // their numbers. The dictionary starts at 8 and takes 7 bytes, so the first key starts at 15.
  const auto startObject = [&] { offsets.push_back(static_cast<std::uint32_t>(list.size())); };
  startObject();
  // A dictionary of 3 pairs: first the references to its keys, then those to its values in the
  // same order.
  list.insert(list.end(), {0xD3, 1, 2, 3, 4, 5, 6});
  for (const char* key : {"DisplayVendorID", "DisplayProductID", "scale-resolutions"}) {
    startObject();
    appendASCIIKey(list, key);
  }
  for (int id = 0; id < 2; ++id) {
    startObject();
    list.insert(list.end(), {0x10, 0});
  }
  startObject();
  appendLongMarker(list, 0xA, references);
  // Each reference adds one byte here, but stands for the whole shared object: 5000 references to
  // 1000 bytes would expand to 5,000,000.
  list.insert(list.end(), references, 7);
  startObject();
  if (sharedSize == 0) {
    list.push_back(0x50);
  } else {
    appendLongMarker(list, 0x4, static_cast<std::uint32_t>(sharedSize));
    list.insert(list.end(), sharedSize, 0x5A);
  }
  // Taken before the table is appended, as the trailer must point to the table's first byte.
  const std::uint32_t offsetTable = static_cast<std::uint32_t>(list.size());
  const auto append32 = [&list](std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) list.push_back(static_cast<std::uint8_t>(value >> shift));
  };
  for (const std::uint32_t offset : offsets) append32(offset);
  // The 32-byte trailer begins here: 4 is the size of an offset, 1 that of a reference, and the
  // last four zeros are the high half of the 8-byte object count.
  list.insert(list.end(), {0, 0, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0});
  append32(static_cast<std::uint32_t>(offsets.size()));
  list.insert(list.end(), 12, 0);  // root object 0, then the offset table's high bytes
  append32(offsetTable);
  protocol::PrivilegedDisplayOverrideRequest request;
  request.changes.push_back({0, 0, list});
  return protocol::encodeDisplayOverrideRequest(request);
}

}  // namespace bench
