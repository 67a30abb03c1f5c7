#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace protocol {

// Receives the parts of a JSON document in document order. An event that
// returns false stops the reading there.
class JsonEvents {
 public:
  virtual bool null() = 0;
  virtual bool boolean(bool value) = 0;
  // The number as written in the document, e.g. "-1.5e3".
  virtual bool number(std::string_view text) = 0;
  // The unescaped text, valid UTF-8; the view lasts until the next event.
  virtual bool string(std::string_view text) = 0;
  virtual bool startObject() = 0;
  // The unescaped member name; the view lasts until the next event.
  virtual bool key(std::string_view name) = 0;
  virtual bool endObject() = 0;
  virtual bool startArray() = 0;
  virtual bool endArray() = 0;
  // The document is not JSON; description says at which byte and why. The
  // reading ends after it.
  virtual void syntaxError(std::string description) = 0;

 protected:
  ~JsonEvents() = default;
};

// Containers may nest this deep; a deeper document is refused as a syntax
// error, so that hostile input cannot grow the reader's state.
inline constexpr std::size_t kJsonNestingLimit = 512;

// Reads document as one JSON value (RFC 8259) with optional white space around
// it, strictly: no comments, trailing commas, leading zeros, NaN, control
// characters or invalid UTF-8 in strings, lone surrogates in \u escapes, or
// numbers too large for a double. A leading UTF-8 byte order mark is skipped.
// Strings without escapes are handed over as views into document. Reads
// without recursion; true when the whole document was read and every event
// returned true.
bool readJson(std::string_view document, JsonEvents& events);

}  // namespace protocol
