/*
 * Finds and reads the signature block of an open file, laid out as content, code directory,
 * signature, trailer. The trailer is read first because its lengths give the offsets of the rest.
 * Nothing here verifies the signature or hashes the content.
 */
#include "platform/codesign/signed_file.h"

#include "platform/codesign/file_reading.h"
#include "platform/codesign/signature_format_error.h"
#include "platform/codesign/signature_trailer.h"

namespace platform::codesign {

SignedFileLayout readSignedFileLayout(int fd) {
  const std::uint64_t fileSize = fileSizeOf(fd);
  // Too short for a trailer means unsigned; returning here also keeps the subtraction below from
  // wrapping.
  if (fileSize < kTrailerSize) return SignedFileLayout{fileSize, std::nullopt};
  const protocol::Bytes last = readExactlyAt(fd, fileSize - kTrailerSize, kTrailerSize);
  const std::optional<SignatureTrailer> trailer = decodeTrailer(last, fileSize);
  if (!trailer) return SignedFileLayout{fileSize, std::nullopt};

  // decodeTrailer has matched the lengths to the file size. With 668 bytes of content and a
  // directory of 100, the directory starts at 668 and the signature at 768.
  const std::uint64_t directoryOffset = trailer->contentLength;
  const std::uint64_t signatureOffset = directoryOffset + trailer->codeDirectoryLength;
  SignatureBlock block;
  block.codeDirectoryBytes = readExactlyAt(fd, directoryOffset, trailer->codeDirectoryLength);
  block.signature = readExactlyAt(fd, signatureOffset, trailer->signatureLength);
  block.codeDirectory = decodeCodeDirectory(block.codeDirectoryBytes);
  // The signature covers the directory's length but not the trailer's, so the two must agree.
  if (block.codeDirectory.contentLength != trailer->contentLength) {
    throw SignatureFormatError("code directory and trailer disagree on the covered length");
  }
  return SignedFileLayout{trailer->contentLength, std::move(block)};
}

}  // namespace platform::codesign
