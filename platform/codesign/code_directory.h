#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "protocol/bytes.h"

namespace platform::codesign {

inline constexpr std::uint32_t kCodeDirectoryVersion = 1;
inline constexpr std::size_t kContentDigestSize = 32;  // SHA-256
inline constexpr std::size_t kMaxCodeDirectorySize = 64 * 1024;

// What a signature states about the file it is appended to; the CMS
// signature covers exactly its encoded bytes.
struct CodeDirectory {
  std::string identifier;
  std::optional<std::string> teamIdentifier;
  std::uint64_t contentLength = 0;
  protocol::Bytes contentDigest;  // SHA-256 of the covered content

  bool operator==(const CodeDirectory&) const = default;
};

protocol::Bytes encodeCodeDirectory(const CodeDirectory& directory);

// Throws SignatureFormatError when the bytes are not exactly one well-formed
// code directory of a known version.
CodeDirectory decodeCodeDirectory(protocol::ByteView bytes);

}  // namespace platform::codesign
