#pragma once

namespace helper {

// Owns one open file descriptor and closes it once: the one owner of a
// descriptor for the helper and for the platform code below it.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int descriptor) : descriptor_(descriptor) {}
  ~FileDescriptor() { close(); }

  FileDescriptor(FileDescriptor&& other) noexcept;
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return descriptor_; }
  bool isOpen() const { return descriptor_ >= 0; }
  void close() noexcept;
  // Gives the descriptor up without closing it, for a new owner.
  int release() noexcept;

 private:
  int descriptor_ = -1;
};

}  // namespace helper
