#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "helper/property_list_scalars.h"
#include "helper/property_list_tree.h"

namespace helper {

// Builds, from the elements and text of an XML list as XML read them, the
// tree the property-list parser makes of the same list, and refuses what it
// refuses (the parser's rules are its own, not XML's: the plist element is
// optional and may wrap a value anywhere, the first value is the list and
// whatever follows it is not read, a key outside a dictionary or in place of
// a value is a string, a key without a value is dropped, and an element it
// does not know, text between elements or an element inside a value's text
// is refused). Names are given as written ("prefix:local" with a prefix).
// Nothing recurses: the depth is the caller's to bound.
class PropertyListTreeBuilder {
 public:
  // Starts a new list of this many bytes.
  void start(std::size_t listSize);
  void startElement(std::string_view name);
  void endElement(std::string_view name);
  void characters(std::string_view text);
  // The tree once every event has been given; throws
  // propertyListNotWellFormed() where the parser would refuse the list.
  PropertyList tree();

 private:
  enum class Element : std::uint8_t { plist, dict, array, key, string, integer, real, yes, no, data, date, other };
  enum class Status : std::uint8_t { reading, complete, refused };

  static Element elementNamed(std::string_view name);
  static bool isContainer(Element element) { return element == Element::dict || element == Element::array; }
  void startScalar(Element element);
  void endScalar();
  PropertyList scalarNode(Element element) const;
  void add(PropertyList node, Element element);
  void refuse();

  Status status_ = Status::reading;
  PropertyList root_;
  plist_t parent_ = nullptr;
  // The open plist, dict and array elements, innermost last.
  std::vector<Element> path_;
  // Whether a value, key or end tag came since the last plist start tag:
  // the parser refuses an empty plist element.
  bool hasContent_ = false;
  bool hasKey_ = false;
  std::string key_;
  Element scalar_ = Element::other;  // the value whose text is being read, if any
  bool inScalar_ = false;
  std::string text_;
  DataElementReader data_;
};

}  // namespace helper
