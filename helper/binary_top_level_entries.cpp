#include "helper/binary_top_level_entries.h"

#include <plist/plist.h>

#include <cstdint>
#include <vector>

namespace helper {

bool parserReadsEveryTopLevelEntry(const BinaryPropertyList& list) {
  // One copy of the list, whose root is pointed at each entry in turn.
  Bytes copy(list.data().begin(), list.data().end());
  const std::vector<std::uint64_t> entries = list.children(list.rootObject()).value_or(std::vector<std::uint64_t>{});
  for (const std::uint64_t entry : entries) {
    list.pointRootAt(copy, entry);
    plist_t node = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(copy.data()), static_cast<std::uint32_t>(copy.size()), &node);
    if (node == nullptr) {
      return false;
    }
    plist_free(node);
  }
  return true;
}

}  // namespace helper
