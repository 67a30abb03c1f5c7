#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "helper/authorization_services.h"
#include "helper/protocol_types.h"

namespace helper {

using VersionReply = std::function<void(std::int64_t version)>;
using IdentityReply = std::function<void(ByteView identity)>;
// message: none on success; status: the denial's status, else 0.
using OperationReply = std::function<void(const std::optional<std::string>& message, std::int32_t status)>;

// The five methods every connection exports. Each calls its reply exactly once
// before it returns. The changing methods also receive the authorization
// services bound to the calling connection's verified peer. An absent data
// argument arrives as an empty view; clearNVRAM is true for any non-zero value.
class PrivilegedHelperProtocol {
 public:
  virtual ~PrivilegedHelperProtocol() = default;

  virtual void getVersion(const VersionReply& reply) = 0;
  virtual void getExecutableIdentity(const IdentityReply& reply) = 0;
  virtual void applyDisplayOverrides(ByteView request, ByteView authorization,
                                     AuthorizationServices& authority, const OperationReply& reply) = 0;
  virtual void removeColorSyncProfiles(ByteView request, ByteView authorization,
                                       AuthorizationServices& authority, const OperationReply& reply) = 0;
  virtual void resetDisplayConfiguration(std::uint8_t clearNVRAM, ByteView authorization,
                                         AuthorizationServices& authority, const OperationReply& reply) = 0;
};

}  // namespace helper
