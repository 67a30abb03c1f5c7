#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "helper/fair_service_lock.h"
#include "helper/file_access.h"
#include "helper/privileged_helper_lifetime.h"
#include "helper/privileged_helper_protocol.h"
#include "protocol/status_text.h"

namespace helper {

using ExecutableIdentity = std::array<std::uint8_t, 32>;

class PrivilegedHelperService;

// The bodies of the three changing operations, run by the operation frame
// with the service lock held and the authorization granted. Each returns or
// throws (PrivilegedHelperError or a platform error).
struct PrivilegedOperationBodies {
  std::function<void(ByteView request, PrivilegedHelperService& service)> applyDisplayOverrideRequest;
  std::function<void(ByteView request, PrivilegedHelperService& service)> removeColorSyncProfiles;
  std::function<void(PrivilegedHelperService& service, bool clearNVRAM)> resetDisplayConfiguration;
};

// What the frame needs from the platform besides the per-call authority.
struct PrivilegedHelperServiceContext {
  const protocol::StatusTextSource* statusTexts = nullptr;
  // The once-only right name, first read inside the first authorization check.
  std::function<const std::string&()> authorizationRightName;
  PrivilegedOperationBodies bodies;
  // Runs after each changing operation has replied and released the lock:
  // gives the memory the operation freed back to the system. Optional.
  std::function<void()> returnFreedMemory;
};

// The one object every connection exports.
class PrivilegedHelperService final : public PrivilegedHelperProtocol {
 public:
  PrivilegedHelperService(const ExecutableIdentity& executableIdentity,
                          std::shared_ptr<PrivilegedHelperLifetime> lifetime,
                          PrivilegedHelperServiceContext context);

  void getVersion(const VersionReply& reply) override;
  void getExecutableIdentity(const IdentityReply& reply) override;
  void applyDisplayOverrides(ByteView request, ByteView authorization, AuthorizationServices& authority,
                             const OperationReply& reply) override;
  void removeColorSyncProfiles(ByteView request, ByteView authorization, AuthorizationServices& authority,
                               const OperationReply& reply) override;
  void resetDisplayConfiguration(std::uint8_t clearNVRAM, ByteView authorization,
                                 AuthorizationServices& authority, const OperationReply& reply) override;

  FileAccess& fileManager() { return fileManager_; }

 private:
  void runOperationFrame(ByteView authorization, AuthorizationEnvironment purpose, AuthorizationServices& authority,
                         const OperationReply& reply, const std::function<void()>& body);

  FairServiceLock lock_;
  FileAccess fileManager_;
  const ExecutableIdentity executableIdentity_;
  const std::shared_ptr<PrivilegedHelperLifetime> lifetime_;
  const PrivilegedHelperServiceContext context_;
};

}  // namespace helper
