/*
 * Prints what a file's signature block states, without checking it against anchors or a
 * requirement. The layout is read from the open file, and a block, if there is one, goes to print.
 * An unsigned file counts as success, while a malformed signature gives kRefused.
 */
#include <iostream>

#include "platform/codesign/cms_signature.h"
#include "platform/codesign/file_digest.h"
#include "platform/codesign/file_reading.h"
#include "platform/codesign/signature_format_error.h"
#include "platform/codesign/signed_file.h"
#include "tools/codesign/command_line.h"
#include "tools/codesign/commands.h"

namespace codesign_tool {
namespace {

void print(const platform::codesign::SignatureBlock& block) {
  const platform::codesign::CodeDirectory& directory = block.codeDirectory;
  std::cout << "Identifier: " << directory.identifier << "\n";
  std::cout << "TeamIdentifier: " << directory.teamIdentifier.value_or("not set") << "\n";
  std::cout << "ContentLength: " << directory.contentLength << "\n";
  std::cout << "ContentDigest: sha256:" << platform::codesign::digestText(directory.contentDigest) << "\n";
  // The subjects come from the certificates included in the signature itself.
  for (const std::string& subject : platform::codesign::includedCertificateSubjects(block.signature)) {
    std::cout << "Certificate: " << subject << "\n";
  }
}

}  // namespace

ExitStatus runDisplay(const std::vector<std::string>& arguments) {
  // The empty set of known options makes every "--name" a usage error.
  const CommandLine line(arguments, {});
  const std::string path = line.onlyOperand();
  // Opened outside the try block, so a failure to open goes to the caller and is not reported as a
  // damaged signature.
  const helper::FileDescriptor file = platform::codesign::openForReading(path);
  try {
    const platform::codesign::SignedFileLayout layout = platform::codesign::readSignedFileLayout(file.get());
    if (!layout.block) {
      std::cout << "Signature: none\n";
      return kSucceeded;
    }
    print(*layout.block);
    return kSucceeded;
  } catch (const platform::codesign::SignatureFormatError& error) {
    std::cout << path << ": damaged signature: " << error.what() << "\n";
    return kRefused;
  }
}

}  // namespace codesign_tool
