#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "helper/protocol_types.h"

namespace helper {

// True when data starts as a binary property list does ("bplist00"); the
// parser reads every other list as XML.
bool isBinaryPropertyList(ByteView data);

// The object table of a binary property list, read without the parser, so
// that its structure can be checked before the parser (which recurses once
// per level) sees it. Every failure to follow it throws
// binaryPropertyListDamaged().
class BinaryPropertyList {
 public:
  explicit BinaryPropertyList(ByteView data);

  ByteView data() const { return data_; }
  std::uint64_t objectCount() const { return objectCount_; }
  std::uint64_t rootObject() const { return rootObject_; }

  // The objects an array, set or dictionary refers to (a dictionary's keys
  // first, then its values); nothing for an object that is not a container.
  std::optional<std::vector<std::uint64_t>> children(std::uint64_t object) const;
  // The bytes the parser copies for a data or string object: its length,
  // three bytes per unit for a UTF-16 string (which it turns into UTF-8);
  // 0 for any other object.
  std::uint64_t contentSize(std::uint64_t object) const;
  // Whether the object is a dictionary with a key that is not a string.
  bool isDictionaryWithKeyThatIsNotAString(std::uint64_t object) const;
  // Makes copy, a copy of this list's bytes, name object as its root.
  void pointRootAt(std::span<std::uint8_t> copy, std::uint64_t object) const;

 private:
  struct Counted {
    std::uint64_t count;
    std::uint64_t contents;
  };

  std::uint64_t objectOffset(std::uint64_t object) const;
  Counted counted(std::uint64_t offset) const;
  std::uint8_t marker(std::uint64_t object) const;
  std::size_t checked(std::uint64_t offset, std::uint64_t length) const;
  std::uint64_t bigEndian(std::size_t offset, std::size_t length) const;

  ByteView data_;
  std::size_t offsetSize_ = 0;
  std::size_t referenceSize_ = 0;
  std::uint64_t objectCount_ = 0;
  std::uint64_t rootObject_ = 0;
  std::uint64_t offsetTable_ = 0;
};

}  // namespace helper
