/*
 * Converts a code directory to and from its byte form: magic, version, content length, digest and
 * flags, then two length-prefixed texts, with integers in little-endian order. Encoder and decoder
 * must keep the same field order, since nothing in the bytes names the fields. The decoder takes
 * its fields through Reader and refuses unknown flags, contradictions and leftover bytes.
 */
#include "platform/codesign/code_directory.h"

#include <algorithm>
#include <array>

#include "platform/codesign/little_endian.h"
#include "platform/codesign/signature_format_error.h"

namespace platform::codesign {
namespace {

constexpr std::array<std::uint8_t, 4> kMagic{'C', 'D', 'I', 'R'};
constexpr std::uint32_t kTeamIdentifierPresent = 1;

void appendText(protocol::Bytes& out, const std::string& text) {
  appendLittleEndian<std::uint32_t>(out, static_cast<std::uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Walks the encoded directory front to back, refusing to read past its end.
class Reader {
 public:
  explicit Reader(protocol::ByteView bytes) : bytes_(bytes) {}

  protocol::ByteView take(std::size_t count) {
    // position_ never exceeds the size, so the subtraction cannot wrap, whereas position_ + count
    // could for a huge count. With 10 bytes and position_ at 8, taking 4 fails because 4 > 2.
    if (count > bytes_.size() - position_) throw SignatureFormatError("code directory is truncated");
    protocol::ByteView taken = bytes_.subspan(position_, count);
    position_ += count;
    return taken;
  }

  template <typename Integer>
  Integer integer() {
    return readLittleEndian<Integer>(take(sizeof(Integer)));
  }

  std::string text() {
    protocol::ByteView raw = take(integer<std::uint32_t>());
    // std::string would keep a NUL, but code that reads the text as a C string would see a shorter
    // identifier.
    if (std::find(raw.begin(), raw.end(), 0) != raw.end()) {
      throw SignatureFormatError("code directory text contains a NUL byte");
    }
    return std::string(raw.begin(), raw.end());
  }

  bool atEnd() const { return position_ == bytes_.size(); }

 private:
  protocol::ByteView bytes_;
  std::size_t position_ = 0;
};

}  // namespace

protocol::Bytes encodeCodeDirectory(const CodeDirectory& directory) {
  protocol::Bytes out(kMagic.begin(), kMagic.end());
  appendLittleEndian<std::uint32_t>(out, kCodeDirectoryVersion);
  appendLittleEndian<std::uint64_t>(out, directory.contentLength);
  out.insert(out.end(), directory.contentDigest.begin(), directory.contentDigest.end());
  // The team text is written even when absent, with length 0; only the flag tells absent from
  // present but empty. The identifier "abc" without a team gives 52 fixed bytes, then 4 + 3 and 4
  // + 0, 59 in all.
  appendLittleEndian<std::uint32_t>(out, directory.teamIdentifier ? kTeamIdentifierPresent : 0);
  appendText(out, directory.identifier);
  appendText(out, directory.teamIdentifier.value_or(""));
  return out;
}

CodeDirectory decodeCodeDirectory(protocol::ByteView bytes) {
  if (bytes.size() > kMaxCodeDirectorySize) throw SignatureFormatError("code directory is too large");
  Reader reader(bytes);
  protocol::ByteView magic = reader.take(kMagic.size());
  if (!std::equal(magic.begin(), magic.end(), kMagic.begin())) {
    throw SignatureFormatError("code directory has no magic");
  }
  if (reader.integer<std::uint32_t>() != kCodeDirectoryVersion) {
    throw SignatureFormatError("code directory has an unknown format version");
  }
  CodeDirectory directory;
  directory.contentLength = reader.integer<std::uint64_t>();
  protocol::ByteView digest = reader.take(kContentDigestSize);
  directory.contentDigest.assign(digest.begin(), digest.end());
  const auto flags = reader.integer<std::uint32_t>();
  // A flags value of 3 is refused, since 3 & ~1 leaves 2.
  if ((flags & ~kTeamIdentifierPresent) != 0) throw SignatureFormatError("code directory has unknown flags");
  directory.identifier = reader.text();
  std::string team = reader.text();
  if ((flags & kTeamIdentifierPresent) != 0) {
    directory.teamIdentifier = std::move(team);
  } else if (!team.empty()) {
    // Accepting this would let two different byte strings decode to equal directories.
    throw SignatureFormatError("code directory has a team identifier that is marked absent");
  }
  if (!reader.atEnd()) throw SignatureFormatError("code directory has trailing bytes");
  return directory;
}

}  // namespace platform::codesign
