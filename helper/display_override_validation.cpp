#include "helper/display_override_validation.h"

#include <plist/plist.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "helper/binary_property_list.h"
#include "helper/binary_top_level_entries.h"
#include "helper/property_list_errors.h"
#include "helper/property_list_limits.h"
#include "helper/property_list_tree.h"
#include "helper/protocol_types.h"
#include "helper/xml_property_list_gate.h"

namespace helper {
namespace {

constexpr std::array<std::string_view, 9> kAllowedDisplayOverrideKeys = {
    "DisplayPixelDimensions", "DisplayProductID", "DisplayVendorID",   "DisplayProductName",  "IODisplayEDID",
    "DisplayIsTV",            "default-resolution", "scale-resolutions", "target-default-ppmm",
};

struct MallocFree {
  void operator()(void* memory) const { std::free(memory); }
};

// The parsed list; nothing for a binary list whose top-level dictionary has
// a key that is not a string and is otherwise sound: the parser cannot
// represent it (it refuses the whole list as damaged), and it is no valid
// override.
std::optional<PropertyList> parsePropertyList(XMLPropertyListReader& xmlReader, ByteView data) {
  if (data.empty()) {
    throw PlatformError("The property list could not be read: the data is empty.");
  }
  if (data.size() > std::numeric_limits<std::uint32_t>::max()) {
    throw PlatformError("The property list could not be read: the data is larger than 4 GiB.");
  }
  if (!isBinaryPropertyList(data)) {
    return xmlReader.read(data);
  }
  const BinaryPropertyList list(data);
  checkBinaryPropertyListLimits(list);
  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(data.data()), static_cast<std::uint32_t>(data.size()), &root);
  if (root == nullptr) {
    // The key rule comes after parsing: only a list that is sound but for
    // its top-level keys is an invalid override rather than damaged.
    if (list.isDictionaryWithKeyThatIsNotAString(list.rootObject()) && parserReadsEveryTopLevelEntry(list)) {
      return std::nullopt;
    }
    throw binaryPropertyListDamaged();
  }
  return PropertyList(root);
}

// A real number's integer value as the platform's number class gives it on
// this architecture: truncated toward zero, and the "integer indefinite"
// value (the most negative one) for NaN and anything out of range.
std::int64_t integerValueOfReal(double value) {
  constexpr double kTwoToThe63 = 9223372036854775808.0;
  if (std::isnan(value) || value >= kTwoToThe63 || value < -kTwoToThe63) {
    return std::numeric_limits<std::int64_t>::min();
  }
  return static_cast<std::int64_t>(value);
}

// The value of a number node (integer, real or boolean) as a signed 64-bit
// integer; nothing for any other node.
std::optional<std::int64_t> integerValue(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_UINT: {
      // The parser keeps every integer in 64 bits; negative ones and unsigned
      // ones above the signed range read back as their two's-complement bits.
      std::uint64_t value = 0;
      plist_get_uint_val(node, &value);
      return static_cast<std::int64_t>(value);
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      return integerValueOfReal(value);
    }
    case PLIST_BOOLEAN: {
      std::uint8_t value = 0;
      plist_get_bool_val(node, &value);
      return value != 0 ? 1 : 0;
    }
    default:
      return std::nullopt;
  }
}

bool holdsNumberEqualTo(plist_t dictionary, const char* key, std::int64_t expected) {
  const plist_t value = plist_dict_get_item(dictionary, key);
  if (value == nullptr) {
    return false;
  }
  const std::optional<std::int64_t> number = integerValue(value);
  return number && *number == expected;
}

// Every entry must be one found under an allowed name. Keys are never read
// out: the binary parser keeps a key with a NUL byte inside, and reading such
// a key aborts inside the library (an assertion on its length).
bool holdsOnlyAllowedKeys(plist_t dictionary) {
  std::vector<plist_t> allowedValues;
  for (const std::string_view allowed : kAllowedDisplayOverrideKeys) {
    if (const plist_t value = plist_dict_get_item(dictionary, allowed.data())) {
      allowedValues.push_back(value);
    }
  }
  plist_dict_iter iterator = nullptr;
  plist_dict_new_iter(dictionary, &iterator);
  const std::unique_ptr<void, MallocFree> iteratorOwner(iterator);
  while (true) {
    plist_t value = nullptr;
    plist_dict_next_item(dictionary, iterator, nullptr, &value);
    if (value == nullptr) {
      return true;
    }
    if (std::find(allowedValues.begin(), allowedValues.end(), value) == allowedValues.end()) {
      return false;
    }
  }
}

}  // namespace

void DisplayOverrideValidator::validate(ByteView propertyListData, std::int64_t vendorID, std::int64_t productID) {
  const std::optional<PropertyList> root = parsePropertyList(xmlReader_, propertyListData);
  // The parser's dictionaries have string keys only.
  if (!root || plist_get_node_type(root->get()) != PLIST_DICT ||
      !holdsNumberEqualTo(root->get(), "DisplayVendorID", vendorID) ||
      !holdsNumberEqualTo(root->get(), "DisplayProductID", productID) || !holdsOnlyAllowedKeys(root->get())) {
    throw PrivilegedHelperError::invalidDisplayOverride();
  }
}

void validateDisplayOverride(ByteView propertyListData, std::int64_t vendorID, std::int64_t productID) {
  DisplayOverrideValidator().validate(propertyListData, vendorID, productID);
}

}  // namespace helper
