/*
 * Finds the message boundaries in a stream that may be cut at any byte. follow() alternates
 * between collecting a fixed header and skipping the rest of that message, whose length
 * takeHeader() works out. Both positions survive between calls, so a header split over two reads
 * is completed by the second.
 */
#include "platform/ipc/message_frames.h"

#include <algorithm>

namespace platform::ipc {
namespace {

std::uint32_t readUint32(const std::uint8_t* bytes, bool littleEndian) {
  std::uint32_t value = 0;
  for (int index = 0; index < 4; ++index) {
    // The most significant byte comes first: index 3 for little-endian, 0 for big-endian.
    const std::uint8_t byte = bytes[littleEndian ? 3 - index : index];
    value = value << 8 | byte;
  }
  return value;
}

}  // namespace

bool MessageFrames::follow(std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    if (restOfMessage_ > 0) {
      const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(restOfMessage_, bytes.size()));
      restOfMessage_ -= skipped;
      bytes = bytes.subspan(skipped);
      continue;
    }
    const std::size_t taken = std::min(header_.size() - headerLength_, bytes.size());
    std::copy_n(reinterpret_cast<const std::uint8_t*>(bytes.data()), taken, header_.begin() + headerLength_);
    headerLength_ += taken;
    bytes = bytes.subspan(taken);
    if (headerLength_ == header_.size() && !takeHeader()) {
      return false;
    }
  }
  return true;
}

// The header's byte order, body length and header-field array length give the
// message's size: the fields are padded to a multiple of 8 before the body.
bool MessageFrames::takeHeader() {
  headerLength_ = 0;
  const std::uint8_t order = header_[0];
  if (order != 'l' && order != 'B') {
    return false;
  }
  const bool littleEndian = order == 'l';
  const std::uint64_t bodyLength = readUint32(&header_[4], littleEndian);
  const std::uint64_t fieldsLength = readUint32(&header_[12], littleEndian);
  // Fields of 13 bytes and a body of 5 give 16 + 16 + 5 = 37, leaving 21 to skip. In 64 bits, two
  // 32-bit lengths cannot overflow the sum.
  const std::uint64_t size = header_.size() + (fieldsLength + 7) / 8 * 8 + bodyLength;
  if (size > protocol::kMaximumMessageSize) {
    return false;
  }
  restOfMessage_ = size - header_.size();
  return true;
}

}  // namespace platform::ipc
