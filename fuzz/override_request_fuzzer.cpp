// The override request reader walks untrusted JSON with its own strict reader.
// Besides not crashing, its verdict on every text must be the one that
// nlohmann-json's strict parser gives with the same member rules (the same
// request, or the same error; any syntax error counts as one), except where
// the document nests deeper than the reader allows; and whatever it accepts
// must survive the client's writer unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "fuzz/fuzz_input.h"
#include "helper/bytes.h"
#include "helper/display_override_request.h"
#include "helper/display_override_request_builder.h"
#include "helper/json_reader.h"
#include "helper/platform_error.h"

namespace {

using Json = nlohmann::json;

// Hands nlohmann-json's SAX events to the request's member rules, and notes
// how deep the document nested before the walk stopped.
class ReferenceEvents {
 public:
  explicit ReferenceEvents(helper::JsonEvents& events) : events_(events) {}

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

  helper::JsonEvents& events_;
  std::size_t depth_ = 0;
  std::size_t deepest_ = 0;
};

struct Verdict {
  std::optional<helper::PrivilegedDisplayOverrideRequest> request;
  std::string error;  // without the common prefix
};

bool sameChange(const helper::PrivilegedDisplayOverrideChange& left,
                const helper::PrivilegedDisplayOverrideChange& right) {
  return left.vendorID == right.vendorID && left.productID == right.productID &&
         left.propertyListData == right.propertyListData;
}

bool sameRequest(const helper::PrivilegedDisplayOverrideRequest& left,
                 const helper::PrivilegedDisplayOverrideRequest& right) {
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

Verdict decoded(helper::ByteView json) {
  try {
    return {helper::decodeDisplayOverrideRequest(json), {}};
  } catch (const helper::PlatformError& error) {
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

helper::ByteView bytesOf(const std::string& text) {
  return helper::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const helper::ByteView json(data, size);
  const Verdict verdict = decoded(json);

  helper::DisplayOverrideRequestBuilder rules;
  ReferenceEvents reference(rules);
  const bool read = Json::sax_parse(json.begin(), json.end(), &reference);
  if (reference.deepest() > helper::kJsonNestingLimit) {
    fuzz::require(!verdict.request && verdict.error.find("nesting deeper than") != std::string::npos,
                  "a document nested deeper than the limit was not refused for it");
    return 0;
  }
  const Verdict expected = read ? Verdict{rules.takeRequest(), {}} : Verdict{std::nullopt, rules.error()};
  const auto firstNul = std::find(json.begin(), json.end(), std::uint8_t{0});
  if (read && firstNul != json.end()) {
    // nlohmann-json takes a NUL byte for the end of its input, and so accepts
    // anything after one that follows the document; this reader refuses it.
    fuzz::require(!verdict.request, "bytes after the document were accepted");
    requireSameVerdict(decoded(json.first(static_cast<std::size_t>(firstNul - json.begin()))), expected);
    return 0;
  }
  requireSameVerdict(verdict, expected);

  if (verdict.request) {
    const std::string encoded = helper::encodeDisplayOverrideRequest(*verdict.request);
    fuzz::require(sameRequest(helper::decodeDisplayOverrideRequest(bytesOf(encoded)), *verdict.request),
                  "the written form of an accepted request reads back differently");
  }
  return 0;
}
