// The signature block is read from the executable of every connecting peer,
// a file the peer controls. Input: the whole file. Reading its layout may
// only fail with the documented errors; a block that is read must be
// self-consistent; and validating the code may only refuse.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "protocol/platform_error.h"
#include "platform/codesign/code_directory.h"
#include "platform/codesign/signature_format_error.h"
#include "platform/codesign/signature_trailer.h"
#include "platform/codesign/signed_file.h"
#include "platform/codesign/validated_code.h"

namespace {

// One in-memory file, rewritten for each input.
int fileHolding(const std::uint8_t* data, std::size_t size) {
  static const int fd = ::memfd_create("signature-block-fuzz", MFD_CLOEXEC);
  fuzz::require(fd >= 0, "memfd_create failed");
  fuzz::require(::ftruncate(fd, 0) == 0, "ftruncate failed");
  std::size_t written = 0;
  while (written < size) {
    const ssize_t count = ::pwrite(fd, data + written, size - written, static_cast<off_t>(written));
    fuzz::require(count > 0, "pwrite failed");
    written += static_cast<std::size_t>(count);
  }
  return fd;
}

void checkLayout(int fd, std::size_t fileSize) {
  platform::codesign::SignedFileLayout layout;
  try {
    layout = platform::codesign::readSignedFileLayout(fd);
  } catch (const platform::codesign::SignatureFormatError&) {
    return;
  } catch (const protocol::PlatformError&) {
    return;
  }
  if (!layout.block) {
    fuzz::require(layout.contentLength == fileSize, "an unsigned file does not cover all of itself");
    return;
  }
  const platform::codesign::SignatureBlock& block = *layout.block;
  fuzz::require(layout.contentLength + block.codeDirectoryBytes.size() + block.signature.size() +
                        platform::codesign::kTrailerSize ==
                    fileSize,
                "the parts of a signed file do not add up to its size");
  fuzz::require(block.codeDirectory.contentLength == layout.contentLength,
                "the code directory covers another length than the trailer");
  fuzz::require(platform::codesign::encodeCodeDirectory(block.codeDirectory) == block.codeDirectoryBytes,
                "a code directory that was read encodes differently");
}

void checkValidation(int fd) {
  try {
    const platform::codesign::ValidatedCode code = platform::codesign::validateSignature(fd);
    platform::codesign::requireCoveredContentMatches(fd, code.codeDirectory);
  } catch (const platform::codesign::CodeRefusal&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = fileHolding(data, size);
  checkLayout(fd, size);
  fuzz::require(::lseek(fd, 0, SEEK_SET) == 0, "lseek failed");
  checkValidation(fd);
  return 0;
}
