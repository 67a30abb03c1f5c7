#include "protocol/path_list.h"

#include <stdexcept>
#include <string_view>

#include "protocol/json_reader.h"
#include "protocol/platform_error.h"
#include "protocol/unicode_text.h"

namespace protocol {
namespace {

// Accepts exactly one array of strings as the reader walks the document and
// keeps the first violation as the error. The reader reads the document to
// its last byte: nothing but white space may follow the array.
class PathListReader final : public JsonEvents {
 public:
  std::vector<std::string> takePaths() { return std::move(paths_); }
  const std::string& error() const { return error_; }

  bool null() override { return refuse("null"); }
  bool boolean(bool) override { return refuse("a boolean"); }
  bool number(std::string_view) override { return refuse("a number"); }
  bool startObject() override { return refuse("an object"); }
  // Objects are refused at their start, so no member is ever read.
  bool key(std::string_view) override { return false; }
  bool endObject() override { return false; }

  bool string(std::string_view text) override {
    if (!insideArray_) {
      return refuse("a string");
    }
    paths_.emplace_back(text);
    return true;
  }

  bool startArray() override {
    if (insideArray_) {
      return refuse("an array");
    }
    insideArray_ = true;
    return true;
  }

  bool endArray() override {
    insideArray_ = false;
    return true;
  }

  void syntaxError(std::string description) override { error_ = "not valid JSON: " + std::move(description); }

 private:
  bool refuse(const std::string& found) {
    error_ = insideArray_ ? "the element at index " + std::to_string(paths_.size()) + " is " + found + ", not a string"
                          : "the value is " + found + ", not an array of strings";
    return false;
  }

  std::vector<std::string> paths_;
  std::string error_;
  bool insideArray_ = false;
};

// A JSON string of valid UTF-8 text: the quote, the backslash and the control
// characters escaped, everything else as it is.
void appendJsonString(std::string_view text, std::string& json) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  json += '"';
  for (const char character : text) {
    const auto byte = static_cast<unsigned char>(character);
    if (character == '"' || character == '\\') {
      json += '\\';
      json += character;
    } else if (byte < 0x20) {
      json += "\\u00";
      json += kHexDigits[byte >> 4];
      json += kHexDigits[byte & 0xf];
    } else {
      json += character;
    }
  }
  json += '"';
}

}  // namespace

std::vector<std::string> decodePathList(ByteView json) {
  PathListReader reader;
  if (!readJson(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()), reader)) {
    throw PlatformError("The profile path list could not be read: " + reader.error());
  }
  return reader.takePaths();
}

std::string encodePathList(const std::vector<std::string>& paths) {
  std::string json = "[";
  for (const std::string& path : paths) {
    if (!isValidUTF8(path)) throw std::invalid_argument("A colour profile path is not valid UTF-8");
    if (json.size() > 1) json += ',';
    appendJsonString(path, json);
  }
  json += ']';
  return json;
}

}  // namespace protocol
