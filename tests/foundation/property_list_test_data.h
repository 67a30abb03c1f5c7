#pragma once

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "helper/protocol_types.h"
#include "tests/support/bytes_of.h"

namespace helper::testing {

using test_support::bytesOf;

// The same property list in the binary format, made by the parser's own
// writer; empty (and a test failure) when the XML does not parse.
inline Bytes binaryFromXML(const std::string& xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
  if (root == nullptr) {
    ADD_FAILURE() << "test XML does not parse: " << xml;
    return {};
  }
  char* binary = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(root, &binary, &length);
  plist_free(root);
  Bytes bytes(binary, binary + length);
  std::free(binary);
  return bytes;
}

// A binary property list written object by object, so that it can hold what
// no honest writer produces. Each object comes encoded, its references to
// other objects taking referenceSize bytes; object 0 is the root. Offsets
// take 4 bytes.
inline Bytes binaryPropertyListOf(const std::vector<Bytes>& objects, std::uint8_t referenceSize) {
  Bytes bytes = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  const auto append32 = [&bytes](std::uint64_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
  };
  std::vector<std::uint64_t> offsets;
  for (const Bytes& object : objects) {
    offsets.push_back(bytes.size());
    bytes.insert(bytes.end(), object.begin(), object.end());
  }
  const std::uint64_t offsetTable = bytes.size();
  for (const std::uint64_t offset : offsets) {
    append32(offset);
  }
  bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 0, 4, referenceSize, 0, 0, 0, 0});
  append32(objects.size());
  bytes.insert(bytes.end(), 12, 0);  // root object 0, then the offset table's high bytes
  append32(offsetTable);
  return bytes;
}

}  // namespace helper::testing
