/*
 * Converts a display override request between JSON and its records. For decoding, nlohmann's SAX
 * parser calls RequestReader as it meets values, keys and brackets; the reader works out from its
 * open containers and the last key which slot a value fills, then stores it, skips it or stops the
 * parse with an error. decodeDisplayOverrideRequest throws that error as a PlatformError or moves
 * the finished request out. Encoding writes the text directly, and needs no escaping because its
 * strings are fixed names and base64.
 */
#include "helper/display_override_request.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "helper/base64.h"
#include "helper/json_whole_number.h"
#include "helper/platform_error.h"

namespace helper {
namespace {

using Json = nlohmann::json;

// Where the next value of the document belongs.
enum class Slot {
  document,
  changes,
  enableDisplayResolution,
  // One element of the changes array.
  change,
  vendorID,
  productID,
  propertyListData,
  // The value of a member with an unknown name, or anything nested inside one.
  ignored,
};

// The containers the reader has entered. Skipped ones are not recorded here but counted in
// ignoredDepth_.
enum class Container { request, changes, change };

const char* expectedFor(Slot slot) {
  switch (slot) {
    case Slot::document:
    case Slot::change:
      return "an object";
    case Slot::changes:
      return "an array";
    case Slot::enableDisplayResolution:
      return "true or false";
    case Slot::vendorID:
    case Slot::productID:
      return "a whole number within the signed 64-bit range";
    case Slot::propertyListData:
      return "a base64 string or null";
    case Slot::ignored:
      break;
  }
  return "nothing";
}

// Reads the request as the parser walks the document, so that nothing but the
// decoded records is kept: each base64 text is decoded straight from the
// parser's buffer. Members with other names are skipped whatever they hold.
// The first violation stops the walk and is kept as the error.
class RequestReader {
 public:
  // Moves the request out, so it is meant to be called once, after a parse that completed.
  PrivilegedDisplayOverrideRequest takeRequest() { return std::move(request_); }
  const std::string& error() const { return error_; }

  // Clearing the data, rather than doing nothing, lets a null that repeats the member override an
  // earlier string.
  bool null() { return scalar(Slot::propertyListData, "null", [this] { currentChange().propertyListData.reset(); }); }

  bool boolean(bool value) {
    return scalar(Slot::enableDisplayResolution, "a boolean", [this, value] {
      request_.enableDisplayResolution = value;
      seenEnableDisplayResolution_ = true;
    });
  }

  bool number_integer(Json::number_integer_t value) { return identifier(value); }

  bool number_unsigned(Json::number_unsigned_t value) {
    // nlohmann reports integers without a minus sign here. 9223372036854775807 is the largest that
    // passes; one more becomes nullopt, which identifier turns into an error only where an
    // identifier belongs, so a skipped member may hold any number.
    if (value > static_cast<Json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
      return identifier(std::nullopt);
    }
    return identifier(static_cast<std::int64_t>(value));
  }

  bool number_float(Json::number_float_t, const Json::string_t& text) {
    // Works from the number's text because a double cannot hold every 64-bit integer exactly.
    // nlohmann also reports integers too long for 64 bits through this callback.
    return identifier(wholeNumberFromJsonText(text));
  }

  bool string(Json::string_t& text) {
    const Slot slot = nextSlot();
    // Decided before decoding, so text in skipped members need not be base64.
    if (slot == Slot::ignored) {
      return true;
    }
    if (slot != Slot::propertyListData) {
      return wrongType(slot, "a string");
    }
    std::optional<Bytes> bytes = decodeBase64(text);
    if (!bytes) {
      return fail(pathOf(slot) + ": not valid base64");
    }
    currentChange().propertyListData = std::move(bytes);
    return true;
  }

  // The SAX interface demands this callback, although JSON text has no binary values.
  bool binary(Json::binary_t&) { return wrongType(nextSlot(), "binary data"); }

  bool start_object(std::size_t) {
    if (ignoredDepth_ > 0) {
      // Inside a skipped value only the depth matters. For an unknown member holding {"a":[1]} it
      // goes 1, 2, 1, 0, and at 0 normal reading resumes.
      ++ignoredDepth_;
      return true;
    }
    const Slot slot = nextSlot();
    switch (slot) {
      case Slot::document:
        containers_.push_back(Container::request);
        return true;
      case Slot::change:
        // The record is added before its members arrive, so that currentChange and the paths in
        // error messages refer to it.
        request_.changes.emplace_back();
        containers_.push_back(Container::change);
        // These flags describe one change; left set, they would hide a missing member in the next.
        seenVendorID_ = seenProductID_ = false;
        return true;
      case Slot::ignored:
        ignoredDepth_ = 1;
        return true;
      default:
        return wrongType(slot, "an object");
    }
  }

  bool key(Json::string_t& name) {
    if (ignoredDepth_ > 0) {
      return true;
    }
    // Remembers where the value after this key belongs. A key occurs only inside an object, so the
    // innermost container is the request or a change, not the array.
    memberSlot_ = containers_.back() == Container::request ? requestMember(name) : changeMember(name);
    return true;
  }

  bool end_object() {
    if (ignoredDepth_ > 0) {
      --ignoredDepth_;
      return true;
    }
    const Container finished = containers_.back();
    containers_.pop_back();
    // Whether a member is missing is known only when its object closes. The first one missing is
    // reported, and propertyListData is not required.
    if (finished == Container::request) {
      return require(seenChanges_, Slot::changes) && require(seenEnableDisplayResolution_, Slot::enableDisplayResolution);
    }
    return require(seenVendorID_, Slot::vendorID) && require(seenProductID_, Slot::productID);
  }

  bool start_array(std::size_t) {
    if (ignoredDepth_ > 0) {
      ++ignoredDepth_;
      return true;
    }
    const Slot slot = nextSlot();
    if (slot == Slot::changes) {
      // A repeated "changes" member replaces the earlier one, as the last value wins.
      request_.changes.clear();
      // Set at the opening bracket, so an empty array counts as present.
      seenChanges_ = true;
      containers_.push_back(Container::changes);
      return true;
    }
    if (slot == Slot::ignored) {
      ignoredDepth_ = 1;
      return true;
    }
    return wrongType(slot, "an array");
  }

  bool end_array() {
    if (ignoredDepth_ > 0) {
      --ignoredDepth_;
    } else {
      // The array that ends must be the changes array, since others are either skipped or refused
      // when they open.
      containers_.pop_back();
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    return fail("not valid JSON: " + withoutExceptionTag(error.what()));
  }

 private:
  static Slot requestMember(std::string_view name) {
    if (name == "changes") {
      return Slot::changes;
    }
    if (name == "enableDisplayResolution") {
      return Slot::enableDisplayResolution;
    }
    return Slot::ignored;
  }

  static Slot changeMember(std::string_view name) {
    if (name == "vendorID") {
      return Slot::vendorID;
    }
    if (name == "productID") {
      return Slot::productID;
    }
    if (name == "propertyListData") {
      return Slot::propertyListData;
    }
    return Slot::ignored;
  }

  // nlohmann prefixes its messages with "[json.exception.<kind>.<id>] ".
  static std::string withoutExceptionTag(std::string_view message) {
    if (!message.empty() && message.front() == '[') {
      const std::size_t end = message.find("] ");
      if (end != std::string_view::npos) {
        message.remove_prefix(end + 2);
      }
    }
    return std::string(message);
  }

  Slot nextSlot() const {
    // Tested first because containers_ still shows the container around the skipped value.
    if (ignoredDepth_ > 0) {
      return Slot::ignored;
    }
    if (containers_.empty()) {
      return Slot::document;
    }
    // Within an object a value directly follows its key, so memberSlot_ is up to date whenever it
    // is used.
    return containers_.back() == Container::changes ? Slot::change : memberSlot_;
  }

  PrivilegedDisplayOverrideChange& currentChange() { return request_.changes.back(); }

  template <typename Store>
  bool scalar(Slot accepting, const char* found, Store store) {
    const Slot slot = nextSlot();
    if (slot == Slot::ignored) {
      return true;
    }
    // store runs only past this test; the handlers rely on that when they call currentChange,
    // which needs an existing change.
    if (slot != accepting) {
      return wrongType(slot, found);
    }
    store();
    return true;
  }

  bool identifier(std::optional<std::int64_t> value) {
    const Slot slot = nextSlot();
    if (slot == Slot::ignored) {
      return true;
    }
    // The type is judged before the range: 5 for changes gives "changes: expected an array, found
    // a number", while 9223372036854775808 for the first vendorID gives "changes[0].vendorID:
    // expected a whole number within the signed 64-bit range".
    if (slot != Slot::vendorID && slot != Slot::productID) {
      return wrongType(slot, "a number");
    }
    if (!value) {
      return fail(pathOf(slot) + ": expected " + expectedFor(slot));
    }
    PrivilegedDisplayOverrideChange& change = currentChange();
    (slot == Slot::vendorID ? change.vendorID : change.productID) = *value;
    (slot == Slot::vendorID ? seenVendorID_ : seenProductID_) = true;
    return true;
  }

  // Yields false through fail when the member was not seen, which stops the parse like any other
  // violation.
  bool require(bool seen, Slot member) { return seen || fail(pathOf(member) + ": required member is missing"); }

  bool wrongType(Slot slot, const char* found) {
    return fail(pathOf(slot) + ": expected " + expectedFor(slot) + ", found " + found);
  }

  static std::string changePath(std::size_t index) { return "changes[" + std::to_string(index) + "]"; }

  // Change members belong to the last change; a change element is the next one.
  std::string pathOf(Slot slot) const {
    switch (slot) {
      case Slot::document:
        return "top level";
      case Slot::changes:
        return "changes";
      case Slot::enableDisplayResolution:
        return "enableDisplayResolution";
      case Slot::change:
        // After two accepted changes a wrong third element is named "changes[2]", as no record was
        // added for it.
        return changePath(request_.changes.size());
      case Slot::vendorID:
        // This slot arises only inside a change, so the list is not empty and the subtraction
        // cannot wrap.
        return changePath(request_.changes.size() - 1) + ".vendorID";
      case Slot::productID:
        return changePath(request_.changes.size() - 1) + ".productID";
      case Slot::propertyListData:
        return changePath(request_.changes.size() - 1) + ".propertyListData";
      case Slot::ignored:
        break;
    }
    return {};
  }

  // The callbacks return this false to the parser, which then makes no further calls, so the first
  // message is the one kept.
  bool fail(std::string message) {
    error_ = std::move(message);
    return false;
  }

  PrivilegedDisplayOverrideRequest request_;
  std::vector<Container> containers_;
  Slot memberSlot_ = Slot::ignored;
  // Open brackets of the value being skipped, its own included; 0 when nothing is skipped.
  std::size_t ignoredDepth_ = 0;
  bool seenChanges_ = false;
  bool seenEnableDisplayResolution_ = false;
  bool seenVendorID_ = false;
  bool seenProductID_ = false;
  std::string error_;
};

void appendChange(const PrivilegedDisplayOverrideChange& change, std::string& json) {
  json += "{\"vendorID\":";
  json += std::to_string(change.vendorID);
  json += ",\"productID\":";
  json += std::to_string(change.productID);
  // Absent data leaves the member out, which decodes to the same record as an explicit null.
  if (change.propertyListData) {
    json += ",\"propertyListData\":\"";
    appendBase64(*change.propertyListData, json);
    json += '"';
  }
  json += '}';
}

}  // namespace

PrivilegedDisplayOverrideRequest decodeDisplayOverrideRequest(ByteView json) {
  RequestReader reader;
  bool complete = false;
  try {
    // Parsing is strict by default, so text after the closing brace is an error too. Failures
    // found by the reader or the parser's syntax check give false; the catch turns exceptions from
    // the library into the same kind of error.
    complete = Json::sax_parse(json.begin(), json.end(), &reader);
  } catch (const Json::exception& error) {
    throw PlatformError(std::string("The display override request could not be read: ") + error.what());
  }
  if (!complete) {
    throw PlatformError("The display override request could not be read: " + reader.error());
  }
  return reader.takeRequest();
}

std::string encodeDisplayOverrideRequest(const PrivilegedDisplayOverrideRequest& request) {
  std::string json;
  std::size_t estimate = 64;
  for (const PrivilegedDisplayOverrideChange& change : request.changes) {
    // The estimate only saves reallocations, and the string still grows if it is short. The data
    // part covers the base64 length: 4 bytes give 4 / 3 * 4 + 4 = 8 characters, which is exact,
    // and 3 bytes give 8 where 4 suffice.
    estimate += 80 + (change.propertyListData ? change.propertyListData->size() / 3 * 4 + 4 : 0);
  }
  json.reserve(estimate);
  json += "{\"changes\":[";
  for (std::size_t index = 0; index < request.changes.size(); ++index) {
    if (index > 0) {
      json += ',';
    }
    appendChange(request.changes[index], json);
  }
  json += "],\"enableDisplayResolution\":";
  json += request.enableDisplayResolution ? "true" : "false";
  json += '}';
  return json;
}

}  // namespace helper
