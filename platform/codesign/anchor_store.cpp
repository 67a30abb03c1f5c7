#include "platform/codesign/anchor_store.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "helper/platform_error.h"
#include "platform/codesign/pem_certificates.h"

namespace codesign {

AnchorStore::AnchorStore() : store_(X509_STORE_new()) {
  if (!store_) throw CryptoError("Cannot allocate a certificate store");
}

AnchorStore AnchorStore::system() {
  std::error_code error;
  if (!std::filesystem::exists(kSystemAnchorsDirectory, error)) return AnchorStore();
  return fromPath(kSystemAnchorsDirectory);
}

AnchorStore AnchorStore::fromPath(const std::string& path) {
  AnchorStore anchors;
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    anchors.addFolder(path);
  } else {
    anchors.addFile(path);
  }
  return anchors;
}

void AnchorStore::addFile(const std::string& path) {
  for (const X509Ptr& certificate : readPemCertificates(path)) {
    if (X509_STORE_add_cert(store_.get(), certificate.get()) != 1) {
      throw CryptoError("Cannot add the anchor in \"" + path + "\"");
    }
    ++count_;
  }
}

void AnchorStore::addFolder(const std::string& path) {
  std::error_code error;
  std::filesystem::directory_iterator entries(path, error);
  if (error) throw helper::PlatformError::fromErrno("Cannot list \"" + path + "\"", error.value());
  for (const std::filesystem::directory_entry& entry : entries) {
    if (entry.path().extension() == ".pem" && entry.is_regular_file(error)) addFile(entry.path());
  }
}

}  // namespace codesign
