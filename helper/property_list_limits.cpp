#include "helper/property_list_limits.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "helper/property_list_errors.h"
#include "helper/protocol_types.h"

namespace helper {
namespace {

[[noreturn]] void refuseExpansion() { throw PrivilegedHelperError::invalidDisplayOverride(); }

}  // namespace

// Follows the object graph from the root without recursion. Each object is
// measured once: its height (containers nested in it, itself included) and
// its expanded size (what it becomes once every reference is copied, as the
// parser does); a container that contains itself is damaged.
void checkBinaryPropertyListLimits(const BinaryPropertyList& table) {
  enum class State : std::uint8_t { unseen, entered, measured };
  struct Measure {
    State state = State::unseen;
    std::size_t height = 0;
    std::uint64_t expandedSize = kPropertyListNodeCost;
  };
  std::vector<Measure> measures(static_cast<std::size_t>(table.objectCount()));
  struct Frame {
    std::uint64_t object;
    std::vector<std::uint64_t> children;
    std::size_t next = 0;
  };
  std::vector<Frame> path;  // the containers from the root to the one being measured

  const auto addToParent = [&](const Measure& child) {
    if (path.empty()) {
      return;
    }
    Measure& parent = measures[path.back().object];
    parent.height = std::max(parent.height, child.height + 1);
    parent.expandedSize += child.expandedSize;
    if (parent.expandedSize > kMaximumExpandedPropertyListSize) {
      refuseExpansion();
    }
  };
  const auto reach = [&](std::uint64_t object) {
    Measure& measure = measures[object];
    if (measure.state == State::entered) {
      throw binaryPropertyListDamaged();
    }
    if (measure.state == State::unseen) {
      std::optional<std::vector<std::uint64_t>> children = table.children(object);
      if (children) {
        measure.state = State::entered;
        measure.height = 1;
        path.push_back({object, std::move(*children)});
        if (path.size() > kMaximumPropertyListNesting) {
          throw propertyListNestedTooDeep();
        }
        return;
      }
      measure.state = State::measured;
      measure.expandedSize += table.contentSize(object);
      if (measure.expandedSize > kMaximumExpandedPropertyListSize) {
        refuseExpansion();
      }
    }
    if (path.size() + measure.height > kMaximumPropertyListNesting) {
      throw propertyListNestedTooDeep();
    }
    addToParent(measure);
  };

  reach(table.rootObject());
  while (!path.empty()) {
    Frame& frame = path.back();
    if (frame.next < frame.children.size()) {
      reach(frame.children[frame.next++]);
      continue;
    }
    Measure& finished = measures[frame.object];
    finished.state = State::measured;
    path.pop_back();
    addToParent(finished);
  }
}

}  // namespace helper
