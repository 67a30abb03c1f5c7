#include "platform/codesign/file_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>

#include "protocol/platform_error.h"

namespace platform::codesign {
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

// The helper reads its own file at start and a peer's anchors and file at
// each admission; a fresh full-size chunk is mapped, faulted in page by page
// and unmapped each time. One is kept for the next read instead; reads that
// run at once take fresh ones.
std::atomic<std::uint8_t*> keptFullChunk{nullptr};

class ChunkBuffer {
 public:
  explicit ChunkBuffer(std::size_t size) : size_(size) {
    if (size_ == kChunkSize) bytes_.reset(keptFullChunk.exchange(nullptr));
    if (!bytes_) bytes_ = uninitializedBuffer(size_);
  }
  ChunkBuffer(const ChunkBuffer&) = delete;
  ChunkBuffer& operator=(const ChunkBuffer&) = delete;
  ~ChunkBuffer() {
    std::uint8_t* none = nullptr;
    if (size_ == kChunkSize && keptFullChunk.compare_exchange_strong(none, bytes_.get())) bytes_.release();
  }

  std::uint8_t* get() const { return bytes_.get(); }

 private:
  const std::size_t size_;
  std::unique_ptr<std::uint8_t[]> bytes_;
};

}  // namespace

helper::FileDescriptor openForReading(const std::string& path) {
  helper::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.isOpen()) throw protocol::PlatformError::fromErrno("Cannot open \"" + path + "\"", errno);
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
  const ChunkBuffer buffer(bufferSize);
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
  const ChunkBuffer buffer(kChunkSize);
  for (;;) {
    const std::size_t got = readSome(fd, buffer.get(), kChunkSize);
    if (got == 0) return;
    consume(protocol::ByteView(buffer.get(), got));
  }
}

}  // namespace platform::codesign
