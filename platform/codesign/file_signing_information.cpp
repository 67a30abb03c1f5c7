/*
 * Copies the names stated in an open file's signature block into the helper's keyed signing
 * information.
 */
#include "platform/codesign/file_signing_information.h"

#include "platform/codesign/signed_file.h"

namespace platform::codesign {

helper::SigningInformation readSigningInformation(int fd) {
  const SignedFileLayout layout = readSignedFileLayout(fd);
  helper::SigningInformation information;
  if (!layout.block) return information;
  const CodeDirectory& directory = layout.block->codeDirectory;
  information[helper::kSecCodeInfoIdentifier] = directory.identifier;
  // An absent team leaves its key out instead of storing an empty value.
  if (directory.teamIdentifier) information[helper::kSecCodeInfoTeamIdentifier] = *directory.teamIdentifier;
  return information;
}

}  // namespace platform::codesign
