/*
 * Turns the stream of JSON events into a request by tracking where in the document the next value
 * belongs. containers_ holds the open containers being read, memberSlot_ the member named last,
 * and ignoredDepth_ the number of open containers in a part that is skipped; nextSlot combines the
 * three. Value events check that slot, then store the value or report it through wrongType or
 * broken. Errors of members are parked and judged when their object ends, so an event returns
 * false only through fail.
 */
#include "protocol/display_override_request_builder.h"

#include <optional>
#include <utility>

#include "protocol/base64.h"
#include "protocol/json_whole_number.h"

namespace protocol {

bool DisplayOverrideRequestBuilder::null() {
  // Null clears a text stored by an earlier occurrence of the member. seen is not set, since this
  // member is not required.
  return scalar(Slot::propertyListData, "null", [this] { currentChange().propertyListData.reset(); });
}

bool DisplayOverrideRequestBuilder::boolean(bool value) {
  return scalar(Slot::enableDisplayResolution, "a boolean", [this, value] {
    request_.enableDisplayResolution = value;
    seen(Slot::enableDisplayResolution) = true;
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
  if (!value) {
    return broken(slot, pathOf(slot) + ": expected " + expectedFor(slot));
  }
  PrivilegedDisplayOverrideChange& change = currentChange();
  (slot == Slot::vendorID ? change.vendorID : change.productID) = *value;
  seen(slot) = true;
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
    return broken(slot, pathOf(slot) + ": not valid base64");
  }
  currentChange().propertyListData = std::move(bytes);
  return true;
}

bool DisplayOverrideRequestBuilder::startObject() {
  // Must come before nextSlot: a container opened inside a skipped value has to be counted, or its
  // end would be taken for the end of the skipped part.
  if (skipping(Skip::into)) {
    return true;
  }
  const Slot slot = nextSlot();
  switch (slot) {
    case Slot::document:
      containers_.push_back(Container::request);
      return true;
    case Slot::change:
      request_.changes.emplace_back();
      containers_.push_back(Container::change);
      // One set of flags and errors serves whichever change is being read; without this reset, a
      // change lacking vendorID would pass on the flag of the one before it.
      for (const Slot member : kChangeMembers) {
        seen(member) = false;
        errorOf(member).reset();
      }
      return true;
    case Slot::ignored:
      // The container itself counts as the first level, so its own end brings the depth back to 0.
      ignoredDepth_ = 1;
      return true;
    default:
      return wrongType(slot, "an object", 1);
  }
}

bool DisplayOverrideRequestBuilder::key(std::string_view name) {
  if (skipping(Skip::over)) {
    return true;
  }
  memberSlot_ = containers_.back() == Container::request ? requestMember(name) : changeMember(name);
  // ignored is the size of the member arrays, not an index into them, so it must not reach
  // errorOf.
  if (memberSlot_ != Slot::ignored) {
    errorOf(memberSlot_).reset();  // this occurrence replaces the earlier ones
  }
  return true;
}

bool DisplayOverrideRequestBuilder::endObject() {
  if (skipping(Skip::outOf)) {
    return true;
  }
  const Container finished = containers_.back();
  containers_.pop_back();
  if (finished == Container::request) {
    // Both request members are required, hence the same list twice. An error here returns false
    // and so ends the reading.
    std::optional<std::string> error = objectError(kRequestMembers, kRequestMembers);
    return !error || fail(std::move(*error));
  }
  // The change is already off the stack, so abandonChanges finds the array on top. No container
  // has just been opened, hence 0.
  if (std::optional<std::string> error = objectError(kChangeMembers, kRequiredChangeMembers)) {
    abandonChanges(std::move(*error), 0);
  }
  return true;
}

bool DisplayOverrideRequestBuilder::startArray() {
  if (skipping(Skip::into)) {
    return true;
  }
  const Slot slot = nextSlot();
  if (slot == Slot::changes) {
    // A repeated "changes" member replaces the earlier one, as the last value wins.
    request_.changes.clear();
    // Set at the start of the array, so an empty one satisfies the required member.
    seen(Slot::changes) = true;
    containers_.push_back(Container::changes);
    return true;
  }
  if (slot == Slot::ignored) {
    ignoredDepth_ = 1;
    return true;
  }
  return wrongType(slot, "an array", 1);
}

bool DisplayOverrideRequestBuilder::endArray() {
  // A skipped end only lowers the depth; an abandoned "changes" array has left the stack already.
  if (!skipping(Skip::outOf)) {
    containers_.pop_back();
  }
  return true;
}

// The result is dropped because the reader stops by itself after a syntax error.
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

// For an unknown member holding {"a":[1]}, startObject sets the depth to 1, the inner array raises
// it to 2, and the two ends bring it back to 0.
bool DisplayOverrideRequestBuilder::skipping(Skip step) {
  if (ignoredDepth_ == 0) {
    return false;
  }
  if (step == Skip::into) {
    ++ignoredDepth_;
  } else if (step == Skip::outOf) {
    --ignoredDepth_;
  }
  return true;
}

DisplayOverrideRequestBuilder::Slot DisplayOverrideRequestBuilder::nextSlot() const {
  if (ignoredDepth_ > 0) {
    return Slot::ignored;
  }
  if (containers_.empty()) {
    return Slot::document;
  }
  // Directly inside the array a value is an element; elsewhere the preceding member name decides.
  return containers_.back() == Container::changes ? Slot::change : memberSlot_;
}

template <typename Store>
bool DisplayOverrideRequestBuilder::scalar(Slot accepting, const char* found, Store store) {
  const Slot slot = nextSlot();
  if (slot == Slot::ignored) {
    return true;
  }
  if (slot != accepting) {
    return wrongType(slot, found);
  }
  // Runs only once the slot is accepted: for propertyListData that means a change is open, so
  // currentChange has an element to return.
  store();
  return true;
}

std::optional<std::string> DisplayOverrideRequestBuilder::objectError(std::span<const Slot> members,
                                                                     std::span<const Slot> required) {
  for (const Slot member : members) {
    // Errors go first, since a required member whose only value was broken is also not marked as
    // seen and would otherwise be reported as missing.
    if (errorOf(member)) {
      return errorOf(member);
    }
  }
  for (const Slot member : required) {
    if (!seen(member)) {
      return pathOf(member) + ": required member is missing";
    }
  }
  return std::nullopt;
}

// openedContainers: 1 when the value is an object or array that has just
// started, so that its contents are skipped.
bool DisplayOverrideRequestBuilder::wrongType(Slot slot, const char* found, std::size_t openedContainers) {
  return broken(slot, pathOf(slot) + ": expected " + expectedFor(slot) + ", found " + found, openedContainers);
}

// A value that breaks the rule of where it stands. A top level that is not an
// object fails the document; an element of "changes" that is not an object is
// an error of the "changes" member; any other value is an error of its member.
bool DisplayOverrideRequestBuilder::broken(Slot slot, std::string message, std::size_t openedContainers) {
  if (slot == Slot::document) {
    return fail(std::move(message));
  }
  if (slot == Slot::change) {
    abandonChanges(std::move(message), openedContainers);
    return true;
  }
  errorOf(slot) = std::move(message);
  ignoredDepth_ = openedContainers;
  return true;
}

// The "changes" array being read broke a rule: the error is the member's,
// and the rest of the array is skipped (the array's own end included).
void DisplayOverrideRequestBuilder::abandonChanges(std::string message, std::size_t openedContainers) {
  errorOf(Slot::changes) = std::move(message);
  containers_.pop_back();
  // The 1 stands for the array itself. With "changes":[[7]] the inner start gives 2, its end 1 and
  // the outer end 0.
  ignoredDepth_ = 1 + openedContainers;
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
      return changePath(request_.changes.size());
    case Slot::vendorID:
      // The change being read is already in the list: with three entries, its path is changes[2].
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
  error_ = std::move(message);
  return false;
}

}  // namespace protocol
