#pragma once

#include <plist/plist.h>

#include <cstdlib>
#include <string>

#include "helper/bytes.h"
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

}  // namespace helper::testing
