#pragma once

#include <string>

#include "helper/protocol_types.h"

namespace helper {

// The property-list parser reads XML with a tokenizer of its own that differs
// from XML: it skips from one double quote to the next inside tags,
// processing instructions and the document type, so a document that is
// shallow as XML can nest without bound for it, and it recurses once per
// level. So it never reads the bytes a client sent. expat reads them as XML
// (no DTD loaded, no entity declared or expanded, namespaces checked,
// elements nested at most kMaximumPropertyListNesting + 1 deep, the plist
// element included), and the parser reads the returned restatement of what
// expat read: the same elements (with their prefixes) and text and nothing
// else, no declaration, document type, comment, processing instruction, CDATA
// section or attribute. White space before the XML declaration is passed
// over, as the parser does; besides the encodings expat knows, a list may
// declare the single-byte ones of single_byte_encodings.h. The restatement is
// UTF-8.
//
// Throws propertyListNestedTooDeep() or propertyListNotWellFormed(), and
// PrivilegedHelperError::invalidDisplayOverride() for a list that would
// expand past kMaximumExpandedPropertyListSize (property_list_limits.h).
std::string restatedXMLPropertyList(ByteView xml);

}  // namespace helper
