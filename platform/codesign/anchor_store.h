#pragma once

#include <optional>
#include <string>

#include "platform/codesign/openssl_handles.h"

namespace platform::codesign {

// The system's trusted code-signing roots: PEM files ending in ".pem" in a
// fixed folder that only root may change. The helper reads nothing else; it
// is deliberately not configurable through the environment or arguments.
inline constexpr const char* kSystemAnchorsDirectory = "/etc/code-signing/anchors";

// A set of trusted root certificates.
class AnchorStore {
 public:
  // The anchors of kSystemAnchorsDirectory; a missing folder gives no anchors
  // (and so no code satisfies "anchor apple generic").
  static AnchorStore system();

  // The anchors in one PEM file, or in the ".pem" files of a folder, under
  // the ownership rules of anchor_files.h: when the path or an anchor breaks
  // them the store trusts nothing and distrustReason() says why. Throws
  // protocol::PlatformError when the path cannot be read and CryptoError when a
  // file holds no certificate.
  static AnchorStore fromPath(const std::string& path);

  X509_STORE* store() const { return store_.get(); }
  bool empty() const { return count_ == 0; }
  const std::optional<std::string>& distrustReason() const { return distrustReason_; }

 private:
  AnchorStore();
  void add(X509* certificate, const std::string& path);

  X509StorePtr store_;
  std::size_t count_ = 0;
  std::optional<std::string> distrustReason_;
};

}  // namespace platform::codesign
