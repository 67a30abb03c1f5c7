#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/bytes.h"

namespace platform::codesign {

// Fixed-width little-endian integers, the byte order of every number in the
// signature block.
template <typename Integer>
void appendLittleEndian(protocol::Bytes& out, Integer value) {
  for (std::size_t i = 0; i < sizeof(Integer); ++i) {
    out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
  }
}

// Reads sizeof(Integer) bytes at the start of `bytes`; the caller checks the size.
template <typename Integer>
Integer readLittleEndian(protocol::ByteView bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < sizeof(Integer); ++i) {
    value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  }
  return static_cast<Integer>(value);
}

}  // namespace platform::codesign
