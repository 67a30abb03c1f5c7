#pragma once

#include <memory>

#include "helper/property_list_tree.h"
#include "helper/property_list_tree_builder.h"
#include "helper/protocol_types.h"

struct XML_ParserStruct;

namespace helper {

// The property-list parser reads XML with a tokenizer of its own that differs
// from XML: it skips from one double quote to the next inside tags,
// processing instructions and the document type, so a document that is
// shallow as XML can nest without bound for it, and it recurses once per
// level. So it never reads the bytes a client sent. expat reads them as XML
// (no DTD loaded, no entity declared or expanded, namespaces checked,
// elements nested at most kMaximumPropertyListNesting + 1 deep, the plist
// element included), and the tree is built from what expat read, as the
// parser builds it from the same elements (with their prefixes) and text
// with '&', '<', '>' and carriage returns written as references, and nothing
// else: no declaration, document type, comment, processing instruction,
// CDATA section or attribute (property_list_tree_builder.h). White space
// before the XML declaration is passed over, as the parser does; besides the
// encodings expat knows, a list may declare the single-byte ones of
// single_byte_encodings.h.
//
// One reader serves the lists of a request, with one expat parser reset
// between them.
class XMLPropertyListReader {
 public:
  XMLPropertyListReader();
  ~XMLPropertyListReader();
  XMLPropertyListReader(const XMLPropertyListReader&) = delete;
  XMLPropertyListReader& operator=(const XMLPropertyListReader&) = delete;

  // Throws propertyListNestedTooDeep() or propertyListNotWellFormed(), and
  // PrivilegedHelperError::invalidDisplayOverride() for a list that would
  // expand past kMaximumExpandedPropertyListSize (property_list_limits.h).
  PropertyList read(ByteView xml);

 private:
  struct ParserFree {
    void operator()(XML_ParserStruct* parser) const;
  };

  std::unique_ptr<XML_ParserStruct, ParserFree> parser_;
  PropertyListTreeBuilder builder_;
};

}  // namespace helper
