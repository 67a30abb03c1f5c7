#include "helper/property_list_limits.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "helper/platform_error.h"

namespace helper {
namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::size_t kBinaryTrailerLength = 32;

[[noreturn]] void refuseNesting() {
  throw PlatformError("The property list could not be read: containers are nested more than " +
                      std::to_string(kMaximumPropertyListNesting) + " levels deep.");
}

[[noreturn]] void refuseBinaryStructure() {
  throw PlatformError("The property list could not be read: the binary property list is damaged.");
}

// Element depth of XML text, counted from its tags in one pass: each opening
// tag that does not close itself adds a level, each closing tag removes one.
// Declarations, comments and processing instructions add none.
void checkXMLNesting(ByteView data) {
  std::size_t depth = 0;
  bool insideOpeningTag = false;
  const auto open = [&] {
    if (++depth > kMaximumPropertyListNesting + 1) {  // +1: the plist element itself
      refuseNesting();
    }
  };
  for (std::size_t index = 0; index < data.size(); ++index) {
    if (data[index] == '>' && insideOpeningTag) {
      insideOpeningTag = false;
      if (data[index - 1] != '/') {
        open();
      }
    } else if (data[index] == '<' && index + 1 < data.size()) {
      if (insideOpeningTag) {
        open();  // an unterminated tag counts as an opening one
      }
      const std::uint8_t next = data[index + 1];
      insideOpeningTag = next != '/' && next != '?' && next != '!';
      if (next == '/' && depth > 0) {
        --depth;
      }
    }
  }
}

// The parts of a binary property list needed to follow its object references.
class BinaryObjectTable {
 public:
  explicit BinaryObjectTable(ByteView data) : data_(data) {
    if (data.size() < kBinaryMagic.size() + kBinaryTrailerLength) {
      refuseBinaryStructure();
    }
    const std::size_t trailer = data.size() - kBinaryTrailerLength;
    offsetSize_ = data[trailer + 6];
    referenceSize_ = data[trailer + 7];
    objectCount_ = bigEndian(trailer + 8, 8);
    rootObject_ = bigEndian(trailer + 16, 8);
    offsetTable_ = bigEndian(trailer + 24, 8);
    if (offsetSize_ == 0 || offsetSize_ > 8 || referenceSize_ == 0 || referenceSize_ > 8 ||
        rootObject_ >= objectCount_ || offsetTable_ > trailer || objectCount_ > (trailer - offsetTable_) / offsetSize_) {
      refuseBinaryStructure();
    }
  }

  std::uint64_t objectCount() const { return objectCount_; }
  std::uint64_t rootObject() const { return rootObject_; }

  // The objects an array, set or dictionary refers to; nothing for an object
  // that is not a container.
  std::optional<std::vector<std::uint64_t>> children(std::uint64_t object) const {
    const std::uint64_t offset = bigEndian(checked(offsetTable_ + object * offsetSize_, offsetSize_), offsetSize_);
    const std::uint8_t marker = data_[checked(offset, 1)];
    const std::uint8_t type = marker >> 4;
    const bool dictionary = type == 0xD;
    if (type != 0xA && type != 0xC && !dictionary) {
      return std::nullopt;
    }
    std::uint64_t count = marker & 0x0F;
    std::uint64_t references = offset + 1;
    if (count == 0x0F) {
      const std::uint8_t countMarker = data_[checked(references, 1)];
      const std::size_t countSize = std::size_t{1} << (countMarker & 0x0F);
      if ((countMarker >> 4) != 0x1 || countSize > 8) {
        refuseBinaryStructure();
      }
      count = bigEndian(checked(references + 1, countSize), countSize);
      references += 1 + countSize;
    }
    const std::uint64_t total = dictionary ? count * 2 : count;
    if (count > data_.size() || total > (data_.size() - std::min<std::uint64_t>(references, data_.size())) / referenceSize_) {
      refuseBinaryStructure();
    }
    std::vector<std::uint64_t> children;
    children.reserve(static_cast<std::size_t>(total));
    for (std::uint64_t index = 0; index < total; ++index) {
      const std::uint64_t child = bigEndian(checked(references + index * referenceSize_, referenceSize_), referenceSize_);
      if (child >= objectCount_) {
        refuseBinaryStructure();
      }
      children.push_back(child);
    }
    return children;
  }

 private:
  // offset itself when length bytes from it lie inside the data.
  std::size_t checked(std::uint64_t offset, std::uint64_t length) const {
    if (offset > data_.size() || length > data_.size() - offset) {
      refuseBinaryStructure();
    }
    return static_cast<std::size_t>(offset);
  }

  std::uint64_t bigEndian(std::size_t offset, std::size_t length) const {
    std::uint64_t value = 0;
    for (std::size_t index = 0; index < length; ++index) {
      value = (value << 8) | data_[offset + index];
    }
    return value;
  }

  ByteView data_;
  std::size_t offsetSize_ = 0;
  std::size_t referenceSize_ = 0;
  std::uint64_t objectCount_ = 0;
  std::uint64_t rootObject_ = 0;
  std::uint64_t offsetTable_ = 0;
};

[[noreturn]] void refuseExpansion() {
  throw PlatformError(
      "The property list could not be read: the binary property list refers to shared containers so often "
      "that it would expand far beyond its size.");
}

// Follows the object graph from the root without recursion. Each object is
// measured once: its height (containers nested in it, itself included) and
// its expanded size (the nodes it becomes once every reference is copied, as
// the parser does). The size may not exceed the number of bytes, which an
// honest writer never comes near; a container that contains itself is damaged.
void checkBinaryNesting(ByteView data) {
  const BinaryObjectTable table(data);
  const std::uint64_t maximumExpandedSize = data.size();
  enum class State : std::uint8_t { unseen, entered, measured };
  struct Measure {
    State state = State::unseen;
    std::size_t height = 0;
    std::uint64_t expandedSize = 1;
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
    if (parent.expandedSize > maximumExpandedSize) {
      refuseExpansion();
    }
  };
  const auto reach = [&](std::uint64_t object) {
    Measure& measure = measures[object];
    if (measure.state == State::entered) {
      refuseBinaryStructure();
    }
    if (measure.state == State::unseen) {
      std::optional<std::vector<std::uint64_t>> children = table.children(object);
      if (children) {
        measure.state = State::entered;
        measure.height = 1;
        path.push_back({object, std::move(*children)});
        if (path.size() > kMaximumPropertyListNesting) {
          refuseNesting();
        }
        return;
      }
      measure.state = State::measured;
    }
    if (path.size() + measure.height > kMaximumPropertyListNesting) {
      refuseNesting();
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

bool isBinary(ByteView data) {
  return data.size() >= kBinaryMagic.size() &&
         std::equal(kBinaryMagic.begin(), kBinaryMagic.end(), data.begin(),
                    [](char magic, std::uint8_t byte) { return static_cast<std::uint8_t>(magic) == byte; });
}

}  // namespace

void checkPropertyListLimits(ByteView data) {
  if (isBinary(data)) {
    checkBinaryNesting(data);
  } else {
    checkXMLNesting(data);
  }
}

}  // namespace helper
