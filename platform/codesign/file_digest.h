#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>

#include "protocol/bytes.h"

namespace platform::codesign {

// SHA-256 digests (32 raw bytes), read in bounded chunks. All throw
// protocol::PlatformError with the system's description when reading fails.

// One running SHA-256 computation.
class Sha256 {
 public:
  Sha256();
  void update(protocol::ByteView bytes);
  protocol::Bytes finish();

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// The whole file at `path`, exactly as it lies on disk.
protocol::Bytes sha256OfFile(const std::string& path);

// The file that the calling process runs, opened through /proc/self/exe
// itself: the kernel's link reaches that very file even when an upgrade has
// since renamed another one over its path (or removed it), where the path
// read from the link would name the new file or nothing.
protocol::Bytes sha256OfRunningExecutable();

// The bytes [0, length) of an open file.
protocol::Bytes sha256OfPrefix(int fd, std::uint64_t length);

protocol::Bytes sha256Of(protocol::ByteView bytes);

// A digest as sha256sum prints it: lower-case hexadecimal, two digits a byte.
std::string digestText(protocol::ByteView digest);

}  // namespace platform::codesign
