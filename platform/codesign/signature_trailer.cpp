/*
 * Encodes and decodes the 32-byte trailer at the end of a signed file. It holds the content length
 * at offset 0 (8 bytes), the code directory length at 8 and the signature length at 12 (4 bytes
 * each), then the magic at 16. Both functions must keep the same order and widths. The size limits
 * and the match with the file size are checked only when decoding.
 */
#include "platform/codesign/signature_trailer.h"

#include <algorithm>
#include <array>
#include <string>

#include "platform/codesign/code_directory.h"
#include "platform/codesign/little_endian.h"
#include "platform/codesign/signature_format_error.h"

namespace platform::codesign {
namespace {

constexpr std::array<std::uint8_t, 16> kMagic{'~', 'c', 'o', 'd', 'e', ' ', 's', 'i',
                                              'g', 'n', 'a', 't', 'u', 'r', 'e', '~'};
// 32 - 16 = 16, just behind the three lengths (8 + 4 + 4 bytes).
constexpr std::size_t kMagicOffset = kTrailerSize - kMagic.size();

}  // namespace

protocol::Bytes encodeTrailer(const SignatureTrailer& trailer) {
  protocol::Bytes out;
  appendLittleEndian<std::uint64_t>(out, trailer.contentLength);
  appendLittleEndian<std::uint32_t>(out, trailer.codeDirectoryLength);
  appendLittleEndian<std::uint32_t>(out, trailer.signatureLength);
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  return out;
}

std::optional<SignatureTrailer> decodeTrailer(protocol::ByteView lastBytes, std::uint64_t fileSize) {
  // The caller hands over the file's last bytes; a wrong count must not pass
  // for an unsigned file.
  if (lastBytes.size() != kTrailerSize) {
    throw SignatureFormatError("signature trailer has " + std::to_string(lastBytes.size()) + " bytes, not " +
                               std::to_string(kTrailerSize));
  }
  // Tested before the lengths are read: without the magic these bytes are ordinary file content,
  // and judging them as lengths would report an unsigned file as damaged.
  if (!std::equal(kMagic.begin(), kMagic.end(), lastBytes.begin() + kMagicOffset)) return std::nullopt;
  SignatureTrailer trailer;
  trailer.contentLength = readLittleEndian<std::uint64_t>(lastBytes);
  trailer.codeDirectoryLength = readLittleEndian<std::uint32_t>(lastBytes.subspan(8));
  trailer.signatureLength = readLittleEndian<std::uint32_t>(lastBytes.subspan(12));
  // Bounded here because readSignedFileLayout reads as many bytes as these lengths say.
  if (trailer.codeDirectoryLength == 0 || trailer.codeDirectoryLength > kMaxCodeDirectorySize) {
    throw SignatureFormatError("signature trailer has an impossible code directory length");
  }
  if (trailer.signatureLength == 0 || trailer.signatureLength > kMaxSignatureSize) {
    throw SignatureFormatError("signature trailer has an impossible signature length");
  }
  // Widened to 64 bits first, so the sum cannot wrap at 32 bits.
  const std::uint64_t blockLength =
      std::uint64_t{trailer.codeDirectoryLength} + trailer.signatureLength + kTrailerSize;
  // The first test keeps the subtraction from wrapping below zero. With a file of 1000 bytes, a
  // directory of 100 and a signature of 200, the block takes 332 bytes and contentLength must be
  // 668.
  if (fileSize < blockLength || fileSize - blockLength != trailer.contentLength) {
    throw SignatureFormatError("signature trailer lengths do not match the file size");
  }
  return trailer;
}

}  // namespace platform::codesign
