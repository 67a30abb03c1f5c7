/*
 * Turns the reader's events into a request by working out, for each value, which slot it fills.
 * The state is a stack of open containers, the slot chosen by the latest key, and a depth count
 * for values being skipped. Value events ask nextSlot, then store the value, skip it or fail; a
 * false result tells the reader to stop. Closing an object checks that its required members were
 * seen.
 */
#include "helper/display_override_request_builder.h"

#include <optional>
#include <utility>

#include "helper/base64.h"
#include "helper/json_whole_number.h"

namespace helper {

bool DisplayOverrideRequestBuilder::null() {
  // Null is accepted for this member alone. Resetting matters when the member is repeated: an
  // earlier string must not survive a later null.
  return scalar(Slot::propertyListData, "null", [this] { currentChange().propertyListData.reset(); });
}

bool DisplayOverrideRequestBuilder::boolean(bool value) {
  return scalar(Slot::enableDisplayResolution, "a boolean", [this, value] {
    request_.enableDisplayResolution = value;
    // Kept apart from the value, because false is a legitimate value and could not be told from a
    // missing member.
    seenEnableDisplayResolution_ = true;
  });
}

bool DisplayOverrideRequestBuilder::number(std::string_view text) {
  const Slot slot = nextSlot();
  if (slot == Slot::ignored) {
    return true;
  }
  if (slot != Slot::vendorID && slot != Slot::productID) {
    return wrongType(slot, "a number");
  }
  const std::optional<std::int64_t> value = wholeNumberFromJsonText(text);
  // The value is a number but not a usable one, so the message gives the expected range without a
  // "found" part.
  if (!value) {
    return fail(pathOf(slot) + ": expected " + expectedFor(slot));
  }
  // Safe to take the last change: the two ID slots arise only inside a change object, and
  // startObject has added its element by then.
  PrivilegedDisplayOverrideChange& change = currentChange();
  (slot == Slot::vendorID ? change.vendorID : change.productID) = *value;
  (slot == Slot::vendorID ? seenVendorID_ : seenProductID_) = true;
  return true;
}

bool DisplayOverrideRequestBuilder::string(std::string_view text) {
  const Slot slot = nextSlot();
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

bool DisplayOverrideRequestBuilder::startObject() {
  // Inside a skipped value only the nesting is counted. For "extra": {"a": [1]} the depth goes 1,
  // 2, 1, 0, and normal handling resumes after the last closing brace.
  if (ignoredDepth_ > 0) {
    ++ignoredDepth_;
    return true;
  }
  const Slot slot = nextSlot();
  switch (slot) {
    case Slot::document:
      containers_.push_back(Container::request);
      return true;
    case Slot::change:
      // The element is added before its members arrive, so that currentChange and pathOf already
      // mean this change.
      request_.changes.emplace_back();
      containers_.push_back(Container::change);
      // One pair of flags is enough because changes never nest; each new change must start with
      // both cleared, or it would inherit the IDs seen in the one before.
      seenVendorID_ = seenProductID_ = false;
      return true;
    case Slot::ignored:
      ignoredDepth_ = 1;
      return true;
    default:
      return wrongType(slot, "an object");
  }
}

bool DisplayOverrideRequestBuilder::key(std::string_view name) {
  if (ignoredDepth_ > 0) {
    return true;
  }
  // A key occurs only in an object, so the innermost container is the request or a change, never
  // the array. The slot stays set until the next key replaces it.
  memberSlot_ = containers_.back() == Container::request ? requestMember(name) : changeMember(name);
  return true;
}

bool DisplayOverrideRequestBuilder::endObject() {
  if (ignoredDepth_ > 0) {
    --ignoredDepth_;
    return true;
  }
  const Container finished = containers_.back();
  // Popping leaves the change itself in the request, so a missing member is still reported under
  // the right index, such as "changes[1].vendorID: required member is missing".
  containers_.pop_back();
  if (finished == Container::request) {
    // The checks stop at the first missing member, so a single error is kept even when both are
    // absent.
    return require(seenChanges_, Slot::changes) && require(seenEnableDisplayResolution_, Slot::enableDisplayResolution);
  }
  return require(seenVendorID_, Slot::vendorID) && require(seenProductID_, Slot::productID);
}

bool DisplayOverrideRequestBuilder::startArray() {
  if (ignoredDepth_ > 0) {
    ++ignoredDepth_;
    return true;
  }
  const Slot slot = nextSlot();
  if (slot == Slot::changes) {
    // A repeated "changes" member replaces the earlier one, as the last value wins.
    request_.changes.clear();
    // Set when the array opens, so an empty array satisfies the requirement.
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

bool DisplayOverrideRequestBuilder::endArray() {
  if (ignoredDepth_ > 0) {
    --ignoredDepth_;
  } else {
    // Outside skipped values the one array ever pushed is "changes", so this returns to the
    // request object.
    containers_.pop_back();
  }
  return true;
}

void DisplayOverrideRequestBuilder::syntaxError(std::string description) { fail("not valid JSON: " + description); }

const char* DisplayOverrideRequestBuilder::expectedFor(Slot slot) {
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

DisplayOverrideRequestBuilder::Slot DisplayOverrideRequestBuilder::requestMember(std::string_view name) {
  if (name == "changes") {
    return Slot::changes;
  }
  if (name == "enableDisplayResolution") {
    return Slot::enableDisplayResolution;
  }
  return Slot::ignored;
}

DisplayOverrideRequestBuilder::Slot DisplayOverrideRequestBuilder::changeMember(std::string_view name) {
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

DisplayOverrideRequestBuilder::Slot DisplayOverrideRequestBuilder::nextSlot() const {
  // The order of these tests matters: skipping overrides everything, and an empty stack must be
  // caught before back() is called. An array element has no key of its own, so its slot comes from
  // the container and not from the slot left by the last key.
  if (ignoredDepth_ > 0) {
    return Slot::ignored;
  }
  if (containers_.empty()) {
    return Slot::document;
  }
  return containers_.back() == Container::changes ? Slot::change : memberSlot_;
}

// Shared path for values that a single slot accepts. The store callback runs only once the slot
// matches, so it may rely on an open change where it needs one.
template <typename Store>
bool DisplayOverrideRequestBuilder::scalar(Slot accepting, const char* found, Store store) {
  const Slot slot = nextSlot();
  if (slot == Slot::ignored) {
    return true;
  }
  if (slot != accepting) {
    return wrongType(slot, found);
  }
  store();
  return true;
}

bool DisplayOverrideRequestBuilder::require(bool seen, Slot member) {
  // fail runs only when the member was not seen, so a satisfied check leaves the error untouched.
  return seen || fail(pathOf(member) + ": required member is missing");
}

bool DisplayOverrideRequestBuilder::wrongType(Slot slot, const char* found) {
  return fail(pathOf(slot) + ": expected " + expectedFor(slot) + ", found " + found);
}

std::string DisplayOverrideRequestBuilder::changePath(std::size_t index) {
  return "changes[" + std::to_string(index) + "]";
}

// Change members belong to the last change; a change element is the next one.
std::string DisplayOverrideRequestBuilder::pathOf(Slot slot) const {
  switch (slot) {
    case Slot::document:
      return "top level";
    case Slot::changes:
      return "changes";
    case Slot::enableDisplayResolution:
      return "enableDisplayResolution";
    case Slot::change:
      // With two changes stored, a bad third element is reported as "changes[2]", since nothing
      // has been added for it yet.
      return changePath(request_.changes.size());
    case Slot::vendorID:
      // Needs at least one change, as the unsigned subtraction would wrap at zero; member slots
      // occur only within a change, which guarantees it.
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

bool DisplayOverrideRequestBuilder::fail(std::string message) {
  // Returning false lets every handler report and stop in one statement.
  error_ = std::move(message);
  return false;
}

}  // namespace helper
