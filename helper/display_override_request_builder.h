#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "helper/display_override_request.h"
#include "helper/json_reader.h"

namespace helper {

// Builds the request from the events of its JSON document, so that nothing but
// the decoded records is kept: each base64 text is decoded as it arrives.
// Members with other names are skipped whatever they hold. The first violation
// stops the reading and is kept as the error, worded with the member path
// ("changes[3].vendorID: expected ...").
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

  static const char* expectedFor(Slot slot);
  static Slot requestMember(std::string_view name);
  static Slot changeMember(std::string_view name);
  static std::string changePath(std::size_t index);

  Slot nextSlot() const;
  PrivilegedDisplayOverrideChange& currentChange() { return request_.changes.back(); }
  template <typename Store>
  bool scalar(Slot accepting, const char* found, Store store);
  bool require(bool seen, Slot member);
  bool wrongType(Slot slot, const char* found);
  std::string pathOf(Slot slot) const;
  bool fail(std::string message);

  PrivilegedDisplayOverrideRequest request_;
  std::vector<Container> containers_;
  Slot memberSlot_ = Slot::ignored;
  std::size_t ignoredDepth_ = 0;
  bool seenChanges_ = false;
  bool seenEnableDisplayResolution_ = false;
  bool seenVendorID_ = false;
  bool seenProductID_ = false;
  std::string error_;
};

}  // namespace helper
