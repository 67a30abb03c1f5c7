#include "platform/codesign/file_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "protocol/platform_error.h"

namespace codesign {
namespace {

constexpr std::size_t kChunkSize = 256 * 1024;

std::size_t preadSome(int fd, std::uint8_t* buffer, std::size_t length, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd, buffer, length, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw protocol::PlatformError::fromErrno("Cannot read file", errno);
  }
}

std::size_t readSome(int fd, std::uint8_t* buffer, std::size_t length) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, length);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw protocol::PlatformError::fromErrno("Cannot read file", errno);
  }
}

// A chunk buffer is not zeroed: each read fills what it reports, and zeroing
// a fresh quarter megabyte costs more than a small file's whole digest.
std::unique_ptr<std::uint8_t[]> uninitializedBuffer(std::size_t size) {
  return std::make_unique_for_overwrite<std::uint8_t[]>(size);
}

}  // namespace

UniqueFd openForReading(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) throw protocol::PlatformError::fromErrno("Cannot open \"" + path + "\"", errno);
  return fd;
}

std::uint64_t fileSizeOf(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw protocol::PlatformError::fromErrno("Cannot examine file", errno);
  if (!S_ISREG(status.st_mode)) throw protocol::PlatformError("Cannot read file: not a regular file");
  return static_cast<std::uint64_t>(status.st_size);
}

protocol::Bytes readExactlyAt(int fd, std::uint64_t offset, std::size_t length) {
  protocol::Bytes bytes(length);
  readRangeInChunks(fd, offset, length, [&, filled = std::size_t{0}](protocol::ByteView chunk) mutable {
    std::copy(chunk.begin(), chunk.end(), bytes.begin() + static_cast<std::ptrdiff_t>(filled));
    filled += chunk.size();
  });
  return bytes;
}

void readRangeInChunks(int fd, std::uint64_t offset, std::uint64_t length,
                       const std::function<void(protocol::ByteView)>& consume) {
  const auto bufferSize = static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunkSize));
  const std::unique_ptr<std::uint8_t[]> buffer = uninitializedBuffer(bufferSize);
  while (length > 0) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(length, bufferSize));
    const std::size_t got = preadSome(fd, buffer.get(), wanted, offset);
    if (got == 0) throw protocol::PlatformError("Cannot read file: it ended early (changed while being read)");
    consume(protocol::ByteView(buffer.get(), got));
    offset += got;
    length -= got;
  }
}

void readToEndInChunks(int fd, const std::function<void(protocol::ByteView)>& consume) {
  const std::unique_ptr<std::uint8_t[]> buffer = uninitializedBuffer(kChunkSize);
  for (;;) {
    const std::size_t got = readSome(fd, buffer.get(), kChunkSize);
    if (got == 0) return;
    consume(protocol::ByteView(buffer.get(), got));
  }
}

}  // namespace codesign
