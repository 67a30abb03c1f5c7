#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "protocol/bytes.h"
#include "helper/file_descriptor.h"

namespace platform::codesign {

// Positioned reads that never map the file: a file that shrinks under us
// (a peer truncating its own executable) gives an error, not a SIGBUS.
// All throw protocol::PlatformError.

helper::FileDescriptor openForReading(const std::string& path);

std::uint64_t fileSizeOf(int fd);

protocol::Bytes readExactlyAt(int fd, std::uint64_t offset, std::size_t length);

// Hands the bytes [offset, offset + length) to `consume` in bounded chunks.
void readRangeInChunks(int fd, std::uint64_t offset, std::uint64_t length,
                       const std::function<void(protocol::ByteView)>& consume);

// Hands every byte from the current position to the end to `consume`.
void readToEndInChunks(int fd, const std::function<void(protocol::ByteView)>& consume);

}  // namespace platform::codesign
