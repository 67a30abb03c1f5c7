/*
 * Follows the object table of a binary property list straight from its bytes. The constructor
 * takes the layout from the trailer; after that an object number leads through the offset table to
 * a marker byte, whose high half is the type and whose low half starts the count. Offsets found in
 * the data go through checked before they are read, because bigEndian tests no bounds itself.
 * Object numbers passed in must be below objectCount().
 */
#include "helper/binary_property_list.h"

#include <algorithm>
#include <string_view>

#include "helper/property_list_errors.h"

namespace helper {
namespace {

constexpr std::string_view kBinaryMagic = "bplist00";
constexpr std::size_t kTrailerLength = 32;
// Where the trailer holds the root object's number, 8 bytes big-endian.
constexpr std::size_t kRootObjectInTrailer = 16;

// The high half of an object's marker byte.
constexpr std::uint8_t kArray = 0xA;
constexpr std::uint8_t kSet = 0xC;
constexpr std::uint8_t kDictionary = 0xD;
constexpr std::uint8_t kData = 0x4;
constexpr std::uint8_t kASCIIString = 0x5;
constexpr std::uint8_t kUTF16String = 0x6;

}  // namespace

bool isBinaryPropertyList(ByteView data) {
  // The size is tested first, since std::equal would read past the end of shorter data.
  return data.size() >= kBinaryMagic.size() &&
         std::equal(kBinaryMagic.begin(), kBinaryMagic.end(), data.begin(),
                    [](char magic, std::uint8_t byte) { return static_cast<std::uint8_t>(magic) == byte; });
}

BinaryPropertyList::BinaryPropertyList(ByteView data) : data_(data) {
  // With at least 8 + 32 bytes the subtraction below cannot wrap and the trailer reads stay in
  // bounds. The magic itself is not compared here.
  if (data.size() < kBinaryMagic.size() + kTrailerLength) {
    throw binaryPropertyListDamaged();
  }
  const std::size_t trailer = data.size() - kTrailerLength;
  offsetSize_ = data[trailer + 6];
  referenceSize_ = data[trailer + 7];
  objectCount_ = bigEndian(trailer + 8, 8);
  rootObject_ = bigEndian(trailer + kRootObjectInTrailer, 8);
  offsetTable_ = bigEndian(trailer + 24, 8);
  // The count is tested by division because multiplying a huge count could wrap: 100 bytes between
  // table and trailer hold at most 50 offsets of 2 bytes. Sizes above 8 would not fit the 64-bit
  // result of bigEndian. The root test also refuses a list with no objects.
  if (offsetSize_ == 0 || offsetSize_ > 8 || referenceSize_ == 0 || referenceSize_ > 8 ||
      rootObject_ >= objectCount_ || offsetTable_ > trailer || objectCount_ > (trailer - offsetTable_) / offsetSize_) {
    throw binaryPropertyListDamaged();
  }
}

std::uint64_t BinaryPropertyList::objectOffset(std::uint64_t object) const {
  // The constructor has shown that objectCount_ entries fit before the trailer, so the sum cannot
  // wrap for a number below it.
  return bigEndian(checked(offsetTable_ + object * offsetSize_, offsetSize_), offsetSize_);
}

std::uint8_t BinaryPropertyList::marker(std::uint64_t object) const { return data_[checked(objectOffset(object), 1)]; }

// An object's count (of elements, bytes or characters) and where its
// contents start: the low half of its marker, or the integer after the
// marker when the low half is 0xF.
BinaryPropertyList::Counted BinaryPropertyList::counted(std::uint64_t offset) const {
  const std::uint8_t marker = data_[checked(offset, 1)];
  std::uint64_t count = marker & 0x0F;
  std::uint64_t contents = offset + 1;
  if (count == 0x0F) {
    const std::uint8_t countMarker = data_[checked(contents, 1)];
    // The low half is the exponent of the integer's size. The bytes 0x5F 0x11 0x01 0x00 mean a
    // string of 256 characters: the count takes 2 bytes and the contents start at offset + 4.
    const std::size_t countSize = std::size_t{1} << (countMarker & 0x0F);
    if ((countMarker >> 4) != 0x1 || countSize > 8) {
      throw binaryPropertyListDamaged();
    }
    count = bigEndian(checked(contents + 1, countSize), countSize);
    contents += 1 + countSize;
  }
  return {count, contents};
}

std::optional<std::vector<std::uint64_t>> BinaryPropertyList::children(std::uint64_t object) const {
  const std::uint64_t offset = objectOffset(object);
  const std::uint8_t type = data_[checked(offset, 1)] >> 4;
  const bool dictionary = type == kDictionary;
  if (type != kArray && type != kSet && !dictionary) {
    return std::nullopt;
  }
  const auto [count, references] = counted(offset);
  const std::uint64_t total = dictionary ? count * 2 : count;
  // Comparing count with the data size first rejects counts so large that count * 2 has wrapped.
  // The division then bounds the reserve below by what the data can hold: 3 pairs with 2-byte
  // references need 12 bytes.
  if (count > data_.size() ||
      total > (data_.size() - std::min<std::uint64_t>(references, data_.size())) / referenceSize_) {
    throw binaryPropertyListDamaged();
  }
  std::vector<std::uint64_t> children;
  children.reserve(static_cast<std::size_t>(total));
  for (std::uint64_t index = 0; index < total; ++index) {
    const std::uint64_t child =
        bigEndian(checked(references + index * referenceSize_, referenceSize_), referenceSize_);
    // A number outside the table would break the precondition of objectOffset. A child may still
    // be the object itself or one of its ancestors, so a caller that descends must bound its own
    // walk.
    if (child >= objectCount_) {
      throw binaryPropertyListDamaged();
    }
    children.push_back(child);
  }
  return children;
}

std::uint64_t BinaryPropertyList::contentSize(std::uint64_t object) const {
  const std::uint64_t offset = objectOffset(object);
  const std::uint8_t type = data_[checked(offset, 1)] >> 4;
  if (type != kData && type != kASCIIString && type != kUTF16String) {
    return 0;
  }
  const auto [count, contents] = counted(offset);
  const std::uint64_t bytesPerUnit = type == kUTF16String ? 2 : 1;
  // This bound has to come before the products below, which could otherwise wrap and pass as small
  // sizes.
  if (count > data_.size()) {
    throw binaryPropertyListDamaged();
  }
  checked(contents, count * bytesPerUnit);
  // The parser turns each UTF-16 unit into up to three bytes of UTF-8.
  return type == kUTF16String ? count * 3 : count;
}

bool BinaryPropertyList::isDictionaryWithKeyThatIsNotAString(std::uint64_t object) const {
  if (marker(object) >> 4 != kDictionary) {
    return false;
  }
  // The marker test above guarantees that children returns a value. Of 3 pairs it gives 6 numbers,
  // and the first 3 are the keys.
  const std::vector<std::uint64_t> keysAndValues = *children(object);
  return std::any_of(keysAndValues.begin(), keysAndValues.begin() + static_cast<std::ptrdiff_t>(keysAndValues.size() / 2),
                     [this](std::uint64_t key) {
                       const std::uint8_t type = marker(key) >> 4;
                       return type != kASCIIString && type != kUTF16String;
                     });
}

void BinaryPropertyList::pointRootAt(std::span<std::uint8_t> copy, std::uint64_t object) const {
  const std::size_t field = copy.size() - kTrailerLength + kRootObjectInTrailer;
  for (std::size_t index = 0; index < 8; ++index) {
    // Writes the highest byte first: object 0x0102 becomes six zero bytes, then 0x01 and 0x02.
    copy[field + index] = static_cast<std::uint8_t>(object >> (8 * (7 - index)));
  }
}

// offset itself when length bytes from it lie inside the data.
std::size_t BinaryPropertyList::checked(std::uint64_t offset, std::uint64_t length) const {
  // Comparing length with what is left avoids offset + length, which could wrap. An offset equal
  // to the size passes when length is 0.
  if (offset > data_.size() || length > data_.size() - offset) {
    throw binaryPropertyListDamaged();
  }
  return static_cast<std::size_t>(offset);
}

std::uint64_t BinaryPropertyList::bigEndian(std::size_t offset, std::size_t length) const {
  std::uint64_t value = 0;
  for (std::size_t index = 0; index < length; ++index) {
    value = (value << 8) | data_[offset + index];
  }
  return value;
}

}  // namespace helper
