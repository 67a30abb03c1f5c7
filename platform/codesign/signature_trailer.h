#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "protocol/bytes.h"

namespace platform::codesign {

inline constexpr std::size_t kTrailerSize = 32;
inline constexpr std::size_t kMaxSignatureSize = 1024 * 1024;

// The fixed-size end of a signed file; it says where the block starts.
struct SignatureTrailer {
  std::uint64_t contentLength = 0;
  std::uint32_t codeDirectoryLength = 0;
  std::uint32_t signatureLength = 0;
};

protocol::Bytes encodeTrailer(const SignatureTrailer& trailer);

// The trailer in the last kTrailerSize bytes of a file of `fileSize` bytes:
// nothing when they do not end with the magic (an unsigned file);
// SignatureFormatError when the magic is there but the lengths do not add
// up, and when `lastBytes` is not kTrailerSize bytes long. A file too short
// to hold a trailer is the caller's to call unsigned.
std::optional<SignatureTrailer> decodeTrailer(protocol::ByteView lastBytes, std::uint64_t fileSize);

}  // namespace platform::codesign
