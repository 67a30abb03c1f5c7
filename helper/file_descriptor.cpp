#include "helper/file_descriptor.h"

#include <unistd.h>

#include <utility>

namespace helper {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : descriptor_(other.release()) {}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    close();
    descriptor_ = other.release();
  }
  return *this;
}

void FileDescriptor::close() noexcept {
  // Linux releases the descriptor even when close reports an error (EINTR
  // included), so it is never retried.
  if (descriptor_ >= 0) {
    ::close(std::exchange(descriptor_, -1));
  }
}

int FileDescriptor::release() noexcept { return std::exchange(descriptor_, -1); }

}  // namespace helper
