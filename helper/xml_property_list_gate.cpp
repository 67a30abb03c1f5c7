#include "helper/xml_property_list_gate.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string_view>

#include "helper/property_list_errors.h"
#include "helper/property_list_limits.h"

namespace helper {
namespace {

// The plist element and the containers below it.
constexpr std::size_t kMaximumElementDepth = kMaximumPropertyListNesting + 1;

// Without XML_PARSE_HUGE, libxml2 itself refuses an element that would be the
// 258th open one, before startElement sees it, with a fatal internal error
// (readingError tells it by the depth); startElement would refuse it should a
// libxml2 allow more. A different bound needs a look at libxml2's.
static_assert(kMaximumElementDepth == 257);

enum class Refusal { none, nesting, notWellFormed };

// The state of one reading: the restatement written so far and why the
// reading was stopped, if it was.
struct Restatement {
  xmlParserCtxtPtr context = nullptr;
  std::string text;
  std::size_t depth = 0;
  Refusal refusal = Refusal::none;

  void refuse(Refusal why) {
    if (refusal == Refusal::none) {
      refusal = why;
    }
    xmlStopParser(context);
  }

  void appendName(const xmlChar* prefix, const xmlChar* localName) {
    if (prefix != nullptr) {
      text += reinterpret_cast<const char*>(prefix);
      text += ':';
    }
    text += reinterpret_cast<const char*>(localName);
  }
};

Restatement& restatementOf(void* context) { return *static_cast<Restatement*>(context); }

void startElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar*, int,
                  const xmlChar**, int, int, const xmlChar**) {
  Restatement& restatement = restatementOf(context);
  if (++restatement.depth > kMaximumElementDepth) {
    restatement.refuse(Refusal::nesting);
    return;
  }
  restatement.text += '<';
  restatement.appendName(prefix, localName);
  restatement.text += '>';
}

void endElement(void* context, const xmlChar* localName, const xmlChar* prefix, const xmlChar*) {
  Restatement& restatement = restatementOf(context);
  --restatement.depth;
  restatement.text += "</";
  restatement.appendName(prefix, localName);
  restatement.text += '>';
}

// Text, from character data, CDATA sections, character references and the
// predefined entities alike, escaped again. A carriage return is written as a
// reference, since XML reads a literal one as a line feed.
void characters(void* context, const xmlChar* bytes, int length) {
  std::string& text = restatementOf(context).text;
  std::string_view rest(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
  while (!rest.empty()) {
    const std::size_t special = std::min(rest.find_first_of("&<>\r"), rest.size());
    text.append(rest.substr(0, special));
    if (special == rest.size()) {
      return;
    }
    switch (rest[special]) {
      case '&':
        text += "&amp;";
        break;
      case '<':
        text += "&lt;";
        break;
      case '>':
        text += "&gt;";
        break;
      default:
        text += "&#13;";
    }
    rest.remove_prefix(special + 1);
  }
}

// An entity declaration ends the reading before any entity is expanded or
// loaded; the parser could not read an entity reference anyway.
void entityDeclaration(void* context, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  restatementOf(context).refuse(Refusal::notWellFormed);
}

void unparsedEntityDeclaration(void* context, const xmlChar*, const xmlChar*, const xmlChar*, const xmlChar*) {
  restatementOf(context).refuse(Refusal::notWellFormed);
}

// A reference to an entity that is not declared (allowed in a document that
// names an external DTD, which is never read).
void entityReference(void* context, const xmlChar*) { restatementOf(context).refuse(Refusal::notWellFormed); }

// Every error ends the reading; libxml2's own depth limit shows as a fatal
// internal error with the deepest allowed element open.
void readingError(void* context, xmlErrorPtr error) {
  Restatement& restatement = restatementOf(context);
  if (error->level == XML_ERR_FATAL && error->code == XML_ERR_INTERNAL_ERROR &&
      restatement.depth == kMaximumElementDepth) {
    restatement.refuse(Refusal::nesting);
  } else if (error->level != XML_ERR_WARNING) {
    restatement.refuse(Refusal::notWellFormed);
  }
}

// Errors that libxml2 reports outside a parser context would otherwise go
// to standard error.
void ignoreGenericError(void*, const char*, ...) {}

xmlSAXHandler restatingHandler() {
  xmlSAXHandler handler{};
  handler.initialized = XML_SAX2_MAGIC;
  handler.startElementNs = startElement;
  handler.endElementNs = endElement;
  handler.characters = characters;
  handler.cdataBlock = characters;
  handler.ignorableWhitespace = characters;
  handler.entityDecl = entityDeclaration;
  handler.unparsedEntityDecl = unparsedEntityDeclaration;
  handler.reference = entityReference;
  handler.serror = readingError;
  return handler;
}

// Also frees the document that libxml2 makes even in SAX mode to hold an
// entity declaration (for compatibility), which the context does not own.
struct ParserContextFree {
  void operator()(xmlParserCtxtPtr context) const {
    xmlFreeDoc(context->myDoc);
    xmlFreeParserCtxt(context);
  }
};

void initializeLibxml2Once() {
  static const bool initialized = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialized;
}

}  // namespace

std::string restatedXMLPropertyList(ByteView xml) {
  if (xml.size() > INT_MAX) {
    throw propertyListNotWellFormed();
  }
  initializeLibxml2Once();
  xmlSetGenericErrorFunc(nullptr, ignoreGenericError);  // per thread
  const std::unique_ptr<xmlParserCtxt, ParserContextFree> context(
      xmlCreateMemoryParserCtxt(reinterpret_cast<const char*>(xml.data()), static_cast<int>(xml.size())));
  if (!context) {
    throw propertyListNotWellFormed();
  }
  Restatement restatement;
  restatement.context = context.get();
  restatement.text.reserve(xml.size());
  *context->sax = restatingHandler();
  context->userData = &restatement;
  // No XML_PARSE_NOENT, XML_PARSE_DTDLOAD or XML_PARSE_HUGE: entities stay
  // unexpanded, no DTD is read and libxml2 keeps its limits.
  xmlCtxtUseOptions(context.get(), XML_PARSE_NONET);
  xmlParseDocument(context.get());
  if (restatement.refusal == Refusal::nesting) {
    throw propertyListNestedTooDeep();
  }
  if (restatement.refusal != Refusal::none || !context->wellFormed) {
    throw propertyListNotWellFormed();
  }
  return std::move(restatement.text);
}

}  // namespace helper
