#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "protocol/display_override_request.h"
#include "protocol/json_reader.h"

namespace protocol {

// Builds the request from the events of its JSON document, so that nothing but
// the decoded records is kept: each base64 text is decoded as it arrives.
// Members with other names are skipped whatever they hold. Of a member that
// occurs more than once the last occurrence decides and the earlier ones are
// ignored, whatever they held: so a value that breaks its member's rule is
// kept as that member's error until its object ends, and the rest of the
// value is skipped. The first error that stands when the request ends (or a
// syntax error, or a top level that is not an object, at once) stops the
// reading and is kept, worded with the member path ("changes[3].vendorID:
// expected ...").
class DisplayOverrideRequestBuilder final : public JsonEvents {
 public:
  PrivilegedDisplayOverrideRequest takeRequest() { return std::move(request_); }
  const std::string& error() const { return error_; }

  bool null() override;
  bool boolean(bool value) override;
  bool number(std::string_view text) override;
  bool string(std::string_view text) override;
  bool startObject() override;
  bool key(std::string_view name) override;
  bool endObject() override;
  bool startArray() override;
  bool endArray() override;
  void syntaxError(std::string description) override;

 private:
  // Where the next value of the document belongs.
  enum class Slot {
    document,
    changes,
    enableDisplayResolution,
    change,
    vendorID,
    productID,
    propertyListData,
    ignored,
  };

  enum class Container { request, changes, change };

  static constexpr std::array<Slot, 2> kRequestMembers = {Slot::changes, Slot::enableDisplayResolution};
  static constexpr std::array<Slot, 3> kChangeMembers = {Slot::vendorID, Slot::productID, Slot::propertyListData};
  static constexpr std::array<Slot, 2> kRequiredChangeMembers = {Slot::vendorID, Slot::productID};

  static const char* expectedFor(Slot slot);
  static Slot requestMember(std::string_view name);
  static Slot changeMember(std::string_view name);
  static std::string changePath(std::size_t index);

  // How an event moves through a value that is being skipped: a container's
  // start goes into it, its end out of it, a member name over.
  enum class Skip { into, over, outOf };
  // Inside a skipped value, takes the event's step and true; else false.
  bool skipping(Skip step);
  Slot nextSlot() const;
  PrivilegedDisplayOverrideChange& currentChange() { return request_.changes.back(); }
  template <typename Store>
  bool scalar(Slot accepting, const char* found, Store store);
  bool wrongType(Slot slot, const char* found, std::size_t openedContainers = 0);
  bool broken(Slot slot, std::string message, std::size_t openedContainers = 0);
  void abandonChanges(std::string message, std::size_t openedContainers);
  std::optional<std::string>& errorOf(Slot member) { return memberErrors_[static_cast<std::size_t>(member)]; }
  bool& seen(Slot member) { return seenMembers_[static_cast<std::size_t>(member)]; }
  // The first member's error, else the first required member that is missing.
  std::optional<std::string> objectError(std::span<const Slot> members, std::span<const Slot> required);
  std::string pathOf(Slot slot) const;
  bool fail(std::string message);

  PrivilegedDisplayOverrideRequest request_;
  std::vector<Container> containers_;
  Slot memberSlot_ = Slot::ignored;
  std::size_t ignoredDepth_ = 0;
  // Per member of the request and of the change being read: whether it
  // occurred, and the error of its last occurrence.
  std::array<bool, static_cast<std::size_t>(Slot::ignored)> seenMembers_{};
  std::array<std::optional<std::string>, static_cast<std::size_t>(Slot::ignored)> memberErrors_;
  std::string error_;
};

}  // namespace protocol
