// The override request reader walks untrusted JSON with its own strict reader
// and builds the request as the document's parts arrive. Besides not
// crashing, two verdicts must match on every text:
// - the reader's events: nlohmann-json's strict parser, driving the same
//   member rules, gives the same request or the same error (any syntax error
//   counts as one), except where the document nests deeper than the reader
//   allows;
// - the member rules: applied independently to the document as nlohmann-json's
//   DOM holds it (where a repeated member keeps only its last value), they
//   accept exactly the same requests.
// Whatever is accepted must survive the client's writer unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "protocol/base64.h"
#include "protocol/bytes.h"
#include "protocol/display_override_request.h"
#include "protocol/display_override_request_builder.h"
#include "protocol/json_reader.h"
#include "protocol/json_whole_number.h"
#include "protocol/platform_error.h"

namespace {

using Json = nlohmann::json;

// Hands nlohmann-json's SAX events to the request's member rules, and notes
// how deep the document nested before the walk stopped.
class ReferenceEvents {
 public:
  explicit ReferenceEvents(protocol::JsonEvents& events) : events_(events) {}

  std::size_t deepest() const { return deepest_; }

  bool null() { return events_.null(); }
  bool boolean(bool value) { return events_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return events_.number(std::to_string(value)); }
  bool number_unsigned(Json::number_unsigned_t value) { return events_.number(std::to_string(value)); }
  bool number_float(Json::number_float_t, const Json::string_t& text) { return events_.number(text); }
  bool string(Json::string_t& text) { return events_.string(text); }
  bool binary(Json::binary_t&) { return false; }  // JSON text has no binary values
  bool start_object(std::size_t) { return opened() && events_.startObject(); }
  bool key(Json::string_t& name) { return events_.key(name); }
  bool end_object() { return closed() && events_.endObject(); }
  bool start_array(std::size_t) { return opened() && events_.startArray(); }
  bool end_array() { return closed() && events_.endArray(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    events_.syntaxError(error.what());
    return false;
  }

 private:
  bool opened() {
    deepest_ = std::max(deepest_, ++depth_);
    return true;
  }

  bool closed() {
    --depth_;
    return true;
  }

  protocol::JsonEvents& events_;
  std::size_t depth_ = 0;
  std::size_t deepest_ = 0;
};

// A JSON value as nlohmann-json's DOM holds it: an object keeps each member
// name once, with the value of its last occurrence. Numbers keep their text,
// on which whole numbers are judged.
struct Value {
  enum class Kind { null, boolean, number, string, array, object };
  explicit Value(Kind valueKind = Kind::null) : kind(valueKind) {}

  Kind kind;
  bool boolean = false;
  std::string text;  // of a number or a string
  std::vector<Value> elements;
  std::vector<std::string> memberNames;
  std::vector<Value> memberValues;

  const Value* member(std::string_view name) const {
    const auto found = std::find(memberNames.begin(), memberNames.end(), name);
    return found == memberNames.end() ? nullptr : &memberValues[static_cast<std::size_t>(found - memberNames.begin())];
  }
};

// Builds the Value of a document from nlohmann-json's events, down to the
// members of a change (the document, "changes", a change); deeper containers
// are kept as their kind alone, since the rules look no deeper.
class ReferenceDocument {
 public:
  std::optional<Value> take() { return std::move(document_); }

  bool null() { return add(Value{}); }
  bool boolean(bool value) {
    Value boolean{Value::Kind::boolean};
    boolean.boolean = value;
    return add(std::move(boolean));
  }
  bool number_integer(Json::number_integer_t value) { return add(number(std::to_string(value))); }
  bool number_unsigned(Json::number_unsigned_t value) { return add(number(std::to_string(value))); }
  bool number_float(Json::number_float_t, const Json::string_t& text) { return add(number(text)); }
  bool string(Json::string_t& text) {
    Value string{Value::Kind::string};
    string.text = text;
    return add(std::move(string));
  }
  bool binary(Json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(Value::Kind::object); }
  bool key(Json::string_t& name) {
    if (depth_ <= kKeptDepth) {
      names_.back() = name;
    }
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Value::Kind::array); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  static constexpr std::size_t kKeptDepth = 3;

  static Value number(std::string text) {
    Value number{Value::Kind::number};
    number.text = std::move(text);
    return number;
  }

  bool open(Value::Kind kind) {
    if (++depth_ <= kKeptDepth) {
      open_.push_back(Value{kind});
      names_.emplace_back();
    } else if (depth_ == kKeptDepth + 1) {
      deepKind_ = kind;
    }
    return true;
  }

  bool close() {
    if (depth_-- > kKeptDepth) {
      return depth_ > kKeptDepth || add(Value{deepKind_});
    }
    Value finished = std::move(open_.back());
    open_.pop_back();
    names_.pop_back();
    return add(std::move(finished));
  }

  bool add(Value value) {
    if (depth_ > kKeptDepth) {
      return true;
    }
    if (open_.empty()) {
      document_ = std::move(value);
      return true;
    }
    Value& container = open_.back();
    if (container.kind == Value::Kind::array) {
      container.elements.push_back(std::move(value));
      return true;
    }
    const auto existing = std::find(container.memberNames.begin(), container.memberNames.end(), names_.back());
    if (existing != container.memberNames.end()) {
      container.memberValues[static_cast<std::size_t>(existing - container.memberNames.begin())] = std::move(value);
    } else {
      container.memberNames.push_back(names_.back());
      container.memberValues.push_back(std::move(value));
    }
    return true;
  }

  std::vector<Value> open_;
  std::vector<std::string> names_;  // the member being read, per open object
  std::size_t depth_ = 0;
  Value::Kind deepKind_ = Value::Kind::null;
  std::optional<Value> document_;
};

std::optional<std::int64_t> identifier(const Value* value) {
  if (value == nullptr || value->kind != Value::Kind::number) {
    return std::nullopt;
  }
  return protocol::wholeNumberFromJsonText(value->text);
}

// The member rules of the request format, applied to a whole document.
std::optional<protocol::PrivilegedDisplayOverrideRequest> requestByTheRules(const Value& document) {
  if (document.kind != Value::Kind::object) {
    return std::nullopt;
  }
  const Value* changes = document.member("changes");
  const Value* enableDisplayResolution = document.member("enableDisplayResolution");
  if (changes == nullptr || changes->kind != Value::Kind::array || enableDisplayResolution == nullptr ||
      enableDisplayResolution->kind != Value::Kind::boolean) {
    return std::nullopt;
  }
  protocol::PrivilegedDisplayOverrideRequest request;
  request.enableDisplayResolution = enableDisplayResolution->boolean;
  for (const Value& element : changes->elements) {
    if (element.kind != Value::Kind::object) {
      return std::nullopt;
    }
    const std::optional<std::int64_t> vendorID = identifier(element.member("vendorID"));
    const std::optional<std::int64_t> productID = identifier(element.member("productID"));
    if (!vendorID || !productID) {
      return std::nullopt;
    }
    protocol::PrivilegedDisplayOverrideChange& change = request.changes.emplace_back();
    change.vendorID = *vendorID;
    change.productID = *productID;
    const Value* data = element.member("propertyListData");
    if (data != nullptr && data->kind == Value::Kind::string) {
      change.propertyListData = protocol::decodeBase64(data->text);
      if (!change.propertyListData) {
        return std::nullopt;
      }
    } else if (data != nullptr && data->kind != Value::Kind::null) {
      return std::nullopt;
    }
  }
  return request;
}

std::optional<protocol::PrivilegedDisplayOverrideRequest> referenceRequest(protocol::ByteView json) {
  ReferenceDocument document;
  if (!Json::sax_parse(json.begin(), json.end(), &document)) {
    return std::nullopt;
  }
  const std::optional<Value> value = document.take();
  return value ? requestByTheRules(*value) : std::nullopt;
}

struct Verdict {
  std::optional<protocol::PrivilegedDisplayOverrideRequest> request;
  std::string error;  // without the common prefix
};

bool sameChange(const protocol::PrivilegedDisplayOverrideChange& left,
                const protocol::PrivilegedDisplayOverrideChange& right) {
  return left.vendorID == right.vendorID && left.productID == right.productID &&
         left.propertyListData == right.propertyListData;
}

bool sameRequest(const protocol::PrivilegedDisplayOverrideRequest& left,
                 const protocol::PrivilegedDisplayOverrideRequest& right) {
  if (left.enableDisplayResolution != right.enableDisplayResolution || left.changes.size() != right.changes.size()) {
    return false;
  }
  for (std::size_t index = 0; index < left.changes.size(); ++index) {
    if (!sameChange(left.changes[index], right.changes[index])) {
      return false;
    }
  }
  return true;
}

const std::string kErrorPrefix = "The display override request could not be read: ";
const std::string kSyntaxErrorPrefix = "not valid JSON: ";

Verdict decoded(protocol::ByteView json) {
  try {
    return {protocol::decodeDisplayOverrideRequest(json), {}};
  } catch (const protocol::PlatformError& error) {
    const std::string description = error.what();
    fuzz::require(description.starts_with(kErrorPrefix), "an error without the common prefix");
    return {std::nullopt, description.substr(kErrorPrefix.size())};
  }
}

void requireSameVerdict(const Verdict& verdict, const Verdict& reference) {
  fuzz::require(verdict.request.has_value() == reference.request.has_value(),
                verdict.request ? "a request that nlohmann-json refuses was accepted"
                                : "a request that nlohmann-json accepts was refused");
  if (verdict.request) {
    fuzz::require(sameRequest(*verdict.request, *reference.request), "the request reads differently in nlohmann-json");
  } else if (reference.error.starts_with(kSyntaxErrorPrefix)) {
    fuzz::require(verdict.error.starts_with(kSyntaxErrorPrefix), "a syntax error was reported as another error");
  } else {
    fuzz::require(verdict.error == reference.error, "the error differs from the one with nlohmann-json");
  }
}

protocol::ByteView bytesOf(const std::string& text) {
  return protocol::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const protocol::ByteView json(data, size);
  Verdict verdict = decoded(json);

  protocol::DisplayOverrideRequestBuilder rules;
  ReferenceEvents reference(rules);
  const bool read = Json::sax_parse(json.begin(), json.end(), &reference);
  if (reference.deepest() > protocol::kJsonNestingLimit) {
    fuzz::require(!verdict.request && verdict.error.find("nesting deeper than") != std::string::npos,
                  "a document nested deeper than the limit was not refused for it");
    return 0;
  }
  const Verdict expected = read ? Verdict{rules.takeRequest(), {}} : Verdict{std::nullopt, rules.error()};
  // nlohmann-json takes a NUL byte for the end of its input, and so accepts
  // anything after one that follows the document; this reader refuses it.
  // From here on the document is what nlohmann-json read.
  protocol::ByteView document = json;
  const auto firstNul = std::find(json.begin(), json.end(), std::uint8_t{0});
  if (read && firstNul != json.end()) {
    fuzz::require(!verdict.request, "bytes after the document were accepted");
    document = json.first(static_cast<std::size_t>(firstNul - json.begin()));
    verdict = decoded(document);
  }
  requireSameVerdict(verdict, expected);

  const std::optional<protocol::PrivilegedDisplayOverrideRequest> byTheRules = referenceRequest(document);
  fuzz::require(verdict.request.has_value() == byTheRules.has_value(),
                verdict.request ? "a request that breaks the member rules was accepted"
                                : "a request that keeps the member rules was refused");
  if (verdict.request) {
    fuzz::require(sameRequest(*verdict.request, *byTheRules), "the request reads differently by the member rules");
  }

  if (verdict.request) {
    const std::string encoded = protocol::encodeDisplayOverrideRequest(*verdict.request);
    fuzz::require(sameRequest(protocol::decodeDisplayOverrideRequest(bytesOf(encoded)), *verdict.request),
                  "the written form of an accepted request reads back differently");
  }
  return 0;
}
