#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helper/property_list_tree.h"

namespace helper {

// The nodes the property-list parser makes of the text of a scalar element.
// The parser is given XML whose text has '&', '<', '>' and carriage returns
// written as references (xml_property_list_gate.h), and it reads the text of
// numbers, dates and data without resolving them; so these take the text as
// XML decoded it and read it as the parser read that form, each value bit for
// bit (tests/foundation/property_list_tree_test.cpp compares trees).

PropertyList integerNode(std::string_view text);
PropertyList realNode(std::string_view text);
PropertyList dateNode(std::string_view text);

// The bytes of a data element, decoded from its text as it arrives, in
// pieces, as the parser decodes base64: characters outside the alphabet are
// passed over and an incomplete last group is dropped.
class DataElementReader {
 public:
  // Keeps room for the data of a list of this size, so that a large element
  // is decoded without moving it.
  void reserveFor(std::size_t listSize);
  void start();
  void add(std::string_view text);
  PropertyList node() const;

 private:
  void addCharacter(char character);
  void addValue(int value);

  std::vector<std::uint8_t> bytes_;
  int group_[4] = {};
  int groupSize_ = 0;
};

}  // namespace helper
