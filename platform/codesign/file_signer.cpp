/*
 * Writes a signed copy of a file: the content, then the encoded code directory, the CMS signature
 * over that directory and a trailer with the sizes. The bytes go to a temporary file beside the
 * output path, which is renamed into place as the last step. An error on the way therefore leaves
 * a file already at the output path as it was, and the output may even be the input itself.
 */
#include "platform/codesign/file_signer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "protocol/platform_error.h"
#include "platform/codesign/cms_signature.h"
#include "platform/codesign/file_digest.h"
#include "platform/codesign/file_reading.h"
#include "platform/codesign/signature_trailer.h"
#include "platform/codesign/signed_file.h"
#include "helper/file_descriptor.h"

namespace platform::codesign {
namespace {

void writeAll(int fd, protocol::ByteView bytes, const std::string& path) {
  // write may take only part: if 4 of 10 bytes go out, the view shrinks to the remaining 6 and the
  // loop goes on.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw protocol::PlatformError::fromErrno("Cannot write \"" + path + "\"", errno);
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
}

// A new file next to its final path that takes that path only when complete.
class ReplacementFile {
 public:
  ReplacementFile(const std::string& finalPath, mode_t mode)
      : finalPath_(finalPath), temporaryPath_(finalPath + ".signing-XXXXXX") {
    // mkostemp replaces the X characters in place, so from here on temporaryPath_ is the real
    // name. Sharing the folder with the final path lets a plain rename put the file in place.
    fd_ = helper::FileDescriptor(::mkostemp(temporaryPath_.data(), O_CLOEXEC));
    if (!fd_.isOpen()) throw protocol::PlatformError::fromErrno("Cannot create \"" + temporaryPath_ + "\"", errno);
    if (::fchmod(fd_.get(), mode) != 0) fail("Cannot set the mode of");
  }
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  ~ReplacementFile() {
    if (!committed_) ::unlink(temporaryPath_.c_str());
  }

  void write(protocol::ByteView bytes) { writeAll(fd_.get(), bytes, temporaryPath_); }

  void commit() {
    // Flushing comes before the rename so that the final path does not come to name a file whose
    // data is not yet on disk.
    if (::fsync(fd_.get()) != 0) fail("Cannot flush");
    if (::rename(temporaryPath_.c_str(), finalPath_.c_str()) != 0) fail("Cannot rename");
    // After the rename the temporary name is no longer ours, so the destructor must not unlink it.
    committed_ = true;
  }

 private:
  [[noreturn]] void fail(const std::string& what) {
    throw protocol::PlatformError::fromErrno(what + " \"" + temporaryPath_ + "\"", errno);
  }

  std::string finalPath_;
  std::string temporaryPath_;
  helper::FileDescriptor fd_;
  bool committed_ = false;
};

mode_t permissionsOf(int fd, const std::string& path) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) throw protocol::PlatformError::fromErrno("Cannot examine \"" + path + "\"", errno);
  return status.st_mode & 0777;  // set-id bits are not carried over
}

}  // namespace

CodeDirectory signFile(const std::string& inputPath, const std::string& outputPath, const SigningRequest& request,
                       const SigningIdentity& identity) {
  const helper::FileDescriptor input = openForReading(inputPath);
  const SignedFileLayout layout = readSignedFileLayout(input.get());

  // Copy and hash in one pass, so the digest covers exactly what was written.
  ReplacementFile output(outputPath, permissionsOf(input.get(), inputPath));
  Sha256 digest;
  readRangeInChunks(input.get(), 0, layout.contentLength, [&](protocol::ByteView chunk) {
    digest.update(chunk);
    output.write(chunk);
  });
  CodeDirectory directory{request.identifier, request.teamIdentifier, layout.contentLength, digest.finish()};
  // Encoded once, so the bytes signed are the very bytes written.
  const protocol::Bytes directoryBytes = encodeCodeDirectory(directory);
  const protocol::Bytes signature = signDetached(directoryBytes, identity);
  output.write(directoryBytes);
  output.write(signature);
  // With 1000 content bytes, a 59-byte directory and a 2000-byte signature, the directory starts
  // at 1000, the signature at 1059 and the trailer at 3059.
  output.write(encodeTrailer(SignatureTrailer{layout.contentLength, static_cast<std::uint32_t>(directoryBytes.size()),
                                              static_cast<std::uint32_t>(signature.size())}));
  output.commit();
  return directory;
}

}  // namespace platform::codesign
