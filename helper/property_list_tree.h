#pragma once

#include <plist/plist.h>

#include <memory>
#include <type_traits>

namespace helper {

struct PropertyListFree {
  void operator()(plist_t node) const { plist_free(node); }
};

// A property-list node and everything below it.
using PropertyList = std::unique_ptr<std::remove_pointer_t<plist_t>, PropertyListFree>;

}  // namespace helper
