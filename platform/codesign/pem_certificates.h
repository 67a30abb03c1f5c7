#pragma once

#include <string>
#include <vector>

#include "platform/codesign/openssl_handles.h"

namespace codesign {

// Every certificate in a PEM file, in file order. Throws
// helper::PlatformError when the file cannot be read and CryptoError when it
// holds no certificate.
std::vector<X509Ptr> readPemCertificates(const std::string& path);

// A file opened for OpenSSL's PEM readers. Throws helper::PlatformError.
BioPtr openPemFile(const std::string& path);

}  // namespace codesign
