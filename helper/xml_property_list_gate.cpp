#include "helper/xml_property_list_gate.h"

#include <expat.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <string_view>

#include "helper/property_list_errors.h"
#include "helper/property_list_limits.h"
#include "helper/protocol_types.h"
#include "helper/single_byte_encodings.h"

namespace helper {
namespace {

// The plist element and the containers below it.
constexpr std::size_t kMaximumElementDepth = kMaximumPropertyListNesting + 1;

// Namespaces are processed, so that a prefix that is not declared, or a name
// that is not a qualified name, is refused; expat then names an element
// "namespace<sep>local<sep>prefix". A byte that UTF-8 never holds cannot occur
// in any of the three.
constexpr XML_Char kNamespaceSeparator = '\xFF';

// Expat reads a list in pieces of this size, so that it never holds a copy of
// the whole list (only the markup that spans two pieces): its buffer is part
// of the peak memory of a request near the message bound.
constexpr std::size_t kPieceSize = 16 * 1024;

enum class Refusal { none, nesting, notWellFormed, expansion };

// The state of one reading: where the tree is built and why the reading
// was stopped, if it was.
struct Reading {
  explicit Reading(PropertyListTreeBuilder& treeBuilder) : builder(treeBuilder) {}

  PropertyListTreeBuilder& builder;
  XML_Parser parser = nullptr;
  std::size_t depth = 0;
  // What the parser will build: a node per element (the plist element's
  // stands for the root) and the text's bytes.
  std::uint64_t expandedSize = 0;
  Refusal refusal = Refusal::none;
  // Once a document type is read, expat passes over references to
  // undeclared entities in attribute values and their defaults, and over
  // parameter-entity references; the raw markup is looked at for them.
  bool hasDocumentType = false;
  bool inInternalSubset = false;
  bool collectingMarkup = false;
  char literalQuote = 0;  // inside a quoted default value of the subset
  std::string markup;
  std::string prefixedName;

  void expandBy(std::uint64_t size) {
    expandedSize += size;
    if (expandedSize > kMaximumExpandedPropertyListSize) {
      refuse(Refusal::expansion);
    }
  }

  void refuse(Refusal why) {
    if (refusal == Refusal::none) {
      refusal = why;
      XML_StopParser(parser, XML_FALSE);
    }
  }

  // The name as written, "prefix:local" or "local", whatever namespace the
  // prefix stands for.
  std::string_view writtenName(std::string_view name) {
    const std::size_t afterNamespace = name.find(kNamespaceSeparator);
    if (afterNamespace == std::string_view::npos) {
      return name;
    }
    name.remove_prefix(afterNamespace + 1);
    const std::size_t afterLocalName = name.find(kNamespaceSeparator);
    if (afterLocalName == std::string_view::npos) {
      return name;
    }
    prefixedName.assign(name.substr(afterLocalName + 1));
    prefixedName += ':';
    prefixedName += name.substr(0, afterLocalName);
    return prefixedName;
  }
};

Reading& readingOf(void* context) { return *static_cast<Reading*>(context); }

// The five predefined entities and character references are all that a
// list may refer to: any other entity is either declared (refused) or not.
bool refersToAnotherEntity(std::string_view markup) {
  for (std::size_t ampersand = markup.find('&'); ampersand != std::string_view::npos;
       ampersand = markup.find('&', ampersand + 1)) {
    const std::string_view name = markup.substr(ampersand + 1, markup.find(';', ampersand) - ampersand - 1);
    if (!name.starts_with('#') && name != "amp" && name != "lt" && name != "gt" && name != "quot" && name != "apos") {
      return true;
    }
  }
  return false;
}

// Refuses the start tag expat is reading when it refers to an entity that
// expat passed over.
void refuseEntityReferencesInStartTag(Reading& reading) {
  reading.markup.clear();
  reading.collectingMarkup = true;
  XML_DefaultCurrent(reading.parser);
  reading.collectingMarkup = false;
  if (refersToAnotherEntity(reading.markup)) {
    reading.refuse(Refusal::notWellFormed);
  }
}

// In the internal subset: a parameter-entity reference is refused, and so is
// an attribute's default value (a quoted literal, which expat may pass in
// pieces) that refers to an entity.
void internalSubsetMarkup(Reading& reading, std::string_view piece) {
  if (reading.literalQuote == 0) {
    if (piece.starts_with('%')) {
      reading.refuse(Refusal::notWellFormed);
    }
    if (!piece.starts_with('"') && !piece.starts_with('\'')) {
      return;
    }
    reading.literalQuote = piece.front();
    reading.markup.clear();
  }
  reading.markup += piece;
  if (reading.markup.size() > 1 && reading.markup.back() == reading.literalQuote) {
    reading.literalQuote = 0;
    if (refersToAnotherEntity(reading.markup)) {
      reading.refuse(Refusal::notWellFormed);
    }
  }
}

// Receives the markup that no other handler takes, once a document type is
// read.
void otherMarkup(void* context, const XML_Char* bytes, int length) {
  Reading& reading = readingOf(context);
  const std::string_view piece(bytes, static_cast<std::size_t>(length));
  if (reading.collectingMarkup) {
    reading.markup += piece;
  } else if (reading.inInternalSubset) {
    internalSubsetMarkup(reading, piece);
  }
}

void documentTypeStart(void* context, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  Reading& reading = readingOf(context);
  reading.hasDocumentType = true;
  reading.inInternalSubset = true;
  XML_SetDefaultHandler(reading.parser, otherMarkup);
}

void documentTypeEnd(void* context) { readingOf(context).inInternalSubset = false; }

// Takes a notation's identifiers away from otherMarkup: a system
// identifier may hold an '&' that is no reference.
void notationDeclaration(void*, const XML_Char*, const XML_Char*, const XML_Char*, const XML_Char*) {}

// Versions of XML 1 only ("1." and digits, if any); expat takes any name.
void xmlDeclaration(void* context, const XML_Char* version, const XML_Char*, int) {
  const std::string_view number = version != nullptr ? version : "";
  if (!number.starts_with("1.") || number.find_first_not_of("0123456789", 2) != std::string_view::npos) {
    readingOf(context).refuse(Refusal::notWellFormed);
  }
}

void startElement(void* context, const XML_Char* name, const XML_Char** attributes) {
  Reading& reading = readingOf(context);
  if (++reading.depth > kMaximumElementDepth) {
    reading.refuse(Refusal::nesting);
    return;
  }
  reading.expandBy(kPropertyListNodeCost);
  if (reading.hasDocumentType && attributes[0] != nullptr) {
    refuseEntityReferencesInStartTag(reading);
  }
  reading.builder.startElement(reading.writtenName(name));
}

void endElement(void* context, const XML_Char* name) {
  Reading& reading = readingOf(context);
  --reading.depth;
  reading.builder.endElement(reading.writtenName(name));
}

// Text, from character data, CDATA sections, character references and the
// predefined entities alike.
void characters(void* context, const XML_Char* bytes, int length) {
  Reading& reading = readingOf(context);
  const auto size = static_cast<std::size_t>(length);
  reading.expandBy(size);
  reading.builder.characters(std::string_view(bytes, size));
}

// An entity declaration of any kind ends the reading before any entity is
// expanded or loaded; the parser could not read an entity reference anyway.
void entityDeclaration(void* context, const XML_Char*, int, const XML_Char*, int, const XML_Char*, const XML_Char*,
                       const XML_Char*, const XML_Char*) {
  readingOf(context).refuse(Refusal::notWellFormed);
}

// A reference to an entity that is not declared (allowed in a document that
// names an external DTD, which is never read).
void skippedEntity(void* context, const XML_Char*, int) { readingOf(context).refuse(Refusal::notWellFormed); }

// A declared encoding that expat does not know itself: one of the tables of
// single_byte_encodings.h, or a refusal.
int singleByteEncoding(void*, const XML_Char* name, XML_Encoding* encoding) {
  const UpperHalfOfSingleByteEncoding* upperHalf = upperHalfOfSingleByteEncoding(name);
  if (upperHalf == nullptr) {
    return XML_STATUS_ERROR;
  }
  for (std::size_t byte = 0; byte < 128; ++byte) {
    encoding->map[byte] = static_cast<int>(byte);
  }
  for (std::size_t byte = 128; byte < 256; ++byte) {
    encoding->map[byte] = (*upperHalf)[byte - 128];
  }
  encoding->data = nullptr;
  encoding->convert = nullptr;
  encoding->release = nullptr;
  return XML_STATUS_OK;
}

// Handlers and settings, which a reset clears.
void prepare(XML_Parser parser, Reading& reading) {
  XML_SetReturnNSTriplet(parser, XML_TRUE);
  // No external DTD or parameter entity is read; expat has no network access.
  XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
  XML_SetUserData(parser, &reading);
  XML_SetElementHandler(parser, startElement, endElement);
  XML_SetCharacterDataHandler(parser, characters);
  XML_SetEntityDeclHandler(parser, entityDeclaration);
  XML_SetSkippedEntityHandler(parser, skippedEntity);
  XML_SetXmlDeclHandler(parser, xmlDeclaration);
  XML_SetDoctypeDeclHandler(parser, documentTypeStart, documentTypeEnd);
  XML_SetNotationDeclHandler(parser, notationDeclaration);
  XML_SetUnknownEncodingHandler(parser, singleByteEncoding, nullptr);
  reading.parser = parser;
}

bool isWhiteSpace(std::uint8_t byte) { return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; }

// The property-list parser passes over white space before the XML
// declaration, which XML does not allow there: expat reads from the
// declaration on. (In UTF-16 the white space would be followed by a NUL
// byte, never by "<?xml", so such a document is read whole and refused.)
ByteView fromTheDeclaration(ByteView xml) {
  constexpr std::string_view kDeclarationStart = "<?xml";
  const auto declaration = std::find_if_not(xml.begin(), xml.end(), isWhiteSpace);
  const ByteView rest(declaration, xml.end());
  const bool declared =
      rest.size() > kDeclarationStart.size() &&
      std::equal(kDeclarationStart.begin(), kDeclarationStart.end(), rest.begin(),
                 [](char expected, std::uint8_t byte) { return static_cast<std::uint8_t>(expected) == byte; }) &&
      isWhiteSpace(rest[kDeclarationStart.size()]);
  return declared ? rest : xml;
}

// Feeds the list to the parser piece by piece; false when it was refused.
bool parsedWhole(XML_Parser parser, ByteView xml) {
  std::size_t offset = 0;
  do {
    const std::size_t size = std::min(kPieceSize, xml.size() - offset);
    const bool last = offset + size == xml.size();
    if (XML_Parse(parser, reinterpret_cast<const char*>(xml.data() + offset), static_cast<int>(size),
                  last ? XML_TRUE : XML_FALSE) != XML_STATUS_OK) {
      return false;
    }
    offset += size;
  } while (offset < xml.size());
  return true;
}

}  // namespace

void XMLPropertyListReader::ParserFree::operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }

XMLPropertyListReader::XMLPropertyListReader() = default;
XMLPropertyListReader::~XMLPropertyListReader() = default;

PropertyList XMLPropertyListReader::read(ByteView xml) {
  // No message holds a list this large; refusing it keeps every count of
  // the reading within an int.
  if (xml.size() > INT_MAX) {
    throw propertyListNotWellFormed();
  }
  if (parser_ && XML_ParserReset(parser_.get(), nullptr) != XML_TRUE) {
    parser_.reset();
  }
  if (!parser_) {
    parser_.reset(XML_ParserCreateNS(nullptr, kNamespaceSeparator));
  }
  if (!parser_) {
    throw propertyListNotWellFormed();
  }
  Reading reading(builder_);
  prepare(parser_.get(), reading);
  builder_.start(xml.size());
  const bool parsed = parsedWhole(parser_.get(), fromTheDeclaration(xml));
  if (reading.refusal == Refusal::nesting) {
    throw propertyListNestedTooDeep();
  }
  if (reading.refusal == Refusal::expansion) {
    throw PrivilegedHelperError::invalidDisplayOverride();
  }
  if (!parsed || reading.refusal != Refusal::none) {
    throw propertyListNotWellFormed();
  }
  return builder_.tree();
}

}  // namespace helper
