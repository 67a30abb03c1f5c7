#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace fuzz {

// Takes values off the front of a fuzzer's input; once it runs dry every
// value is zero or empty, so a short input still decodes to something.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  bool empty() const { return bytes_.empty(); }

  std::uint8_t takeByte() {
    if (bytes_.empty()) {
      return 0;
    }
    const std::uint8_t byte = bytes_.front();
    bytes_ = bytes_.subspan(1);
    return byte;
  }

  std::uint32_t takeUint32() {
    std::uint32_t value = 0;
    for (int index = 0; index < 4; ++index) {
      value = value << 8 | takeByte();
    }
    return value;
  }

  // A count in [0, limit], from one byte.
  std::size_t takeCount(std::size_t limit) { return takeByte() % (limit + 1); }

  // A length-prefixed run of bytes (one length byte, at most 255 bytes).
  std::span<const std::uint8_t> takeShortBytes() { return takeBytes(takeByte()); }

  std::string takeShortString() {
    const std::span<const std::uint8_t> bytes = takeShortBytes();
    return std::string(bytes.begin(), bytes.end());
  }

  std::span<const std::uint8_t> takeBytes(std::size_t count) {
    const std::span<const std::uint8_t> taken = bytes_.first(std::min(count, bytes_.size()));
    bytes_ = bytes_.subspan(taken.size());
    return taken;
  }

  std::span<const std::uint8_t> takeRest() { return takeBytes(bytes_.size()); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// Stops the run with a message when a property the target checks is broken;
// a fuzzer reports the abort as a finding, a replay fails.
[[noreturn]] void fail(const char* what);

inline void require(bool condition, const char* what) {
  if (!condition) {
    fail(what);
  }
}

}  // namespace fuzz
