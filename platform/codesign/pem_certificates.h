#pragma once

#include <string>
#include <vector>

#include "platform/codesign/openssl_handles.h"

namespace platform::codesign {

// Every certificate in a PEM file, in file order. Throws
// protocol::PlatformError when the file cannot be read and CryptoError when it
// holds no certificate.
std::vector<X509Ptr> readPemCertificates(const std::string& path);

// Every certificate in PEM text that was read already; `name` says where it
// came from in the error. Throws CryptoError when it holds no certificate.
std::vector<X509Ptr> readPemCertificates(protocol::ByteView pem, const std::string& name);

// A file opened for OpenSSL's PEM readers. Throws protocol::PlatformError.
BioPtr openPemFile(const std::string& path);

}  // namespace platform::codesign
