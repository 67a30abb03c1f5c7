/*
 * Fills an OpenSSL certificate store from the anchors that readAnchorFiles accepts. A refused path
 * still yields a store, but an empty one that carries the distrust reason, whereas a missing
 * system folder yields an empty one without a reason.
 */
#include "platform/codesign/anchor_store.h"

#include <filesystem>
#include <system_error>

#include "platform/codesign/anchor_files.h"

namespace platform::codesign {

AnchorStore::AnchorStore() : store_(X509_STORE_new()) {
  if (!store_) throw CryptoError("Cannot allocate a certificate store");
}

AnchorStore AnchorStore::system() {
  std::error_code error;
  // Not following a link here: a linked folder must reach fromPath's rules.
  if (std::filesystem::symlink_status(kSystemAnchorsDirectory, error).type() ==
      std::filesystem::file_type::not_found) {
    return AnchorStore();
  }
  return fromPath(kSystemAnchorsDirectory);
}

AnchorStore AnchorStore::fromPath(const std::string& path) {
  AnchorStore anchors;
  AnchorFiles files = readAnchorFiles(path);
  anchors.distrustReason_ = std::move(files.distrustReason);
  for (const X509Ptr& certificate : files.certificates) anchors.add(certificate.get(), path);
  return anchors;
}

void AnchorStore::add(X509* certificate, const std::string& path) {
  if (X509_STORE_add_cert(store_.get(), certificate) != 1) {
    throw CryptoError("Cannot add the anchor in \"" + path + "\"");
  }
  // Counted only after OpenSSL took the certificate; the store holds its own reference, so the
  // caller's handle may be freed.
  ++count_;
}

}  // namespace platform::codesign
