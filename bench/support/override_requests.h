#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace bench {

// The size of the property lists of the override figures: about that of a
// display's override with its EDID.
inline constexpr std::size_t kOverridePropertyListSize = 1024;

// The displays that the N-override figures write, the same for the helper and
// the system-call floor: change i is for vendor i % 16 and product i.
std::uint32_t vendorOfChange(std::size_t index);
std::uint32_t productOfChange(std::size_t index);

// An XML override property list for the display that the helper accepts,
// about `size` bytes long (its EDID fills it up).
std::string overridePropertyList(std::uint32_t vendor, std::uint32_t product, std::size_t size);

// The JSON request that writes `count` overrides of about `propertyListSize`
// bytes each, for the displays above.
std::string overrideRequestOfChanges(std::size_t count, std::size_t propertyListSize);

// The JSON request of one override whose request text is about `size` bytes.
std::string overrideRequestOfSize(std::size_t size);

// The JSON request of one binary override for display 0:0 whose
// "scale-resolutions" array refers `references` times to one shared object:
// data of `sharedSize` bytes, or an empty string when it is 0. Small on the
// wire, it would be vast if every reference were copied.
std::string expandingOverrideRequest(std::size_t sharedSize, std::uint32_t references);

}  // namespace bench
