#pragma once

#include <systemd/sd-bus.h>

#include <array>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "client/operation_outcome.h"
#include "helper/bytes.h"
#include "helper/display_override_request.h"

namespace client {

// A failure to reach the helper or to get an answer from it, with the
// system's description.
class ClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The 32-byte authorization every changing call carries. It holds nothing
// secret: the helper asks polkit about the calling process itself, so the
// bytes are passed through unchanged and zero bytes serve.
using AuthorizationForm = std::array<std::uint8_t, 32>;
inline constexpr AuthorizationForm kAuthorizationForm{};

// One connection to the helper, made at construction and closed with the
// object. Calls wait for their answer; a changing call may wait for other
// clients' operations and for an administrator to authenticate.
class PrivilegedHelperClient {
 public:
  // Connects to the socket of the named service (/run/<serviceName>.sock).
  static PrivilegedHelperClient connectToService(const std::string& serviceName);
  // Connects to the socket at socketPath.
  static PrivilegedHelperClient connectToSocket(const std::string& socketPath);

  std::int64_t getVersion();
  helper::Bytes getExecutableIdentity();
  OperationOutcome applyDisplayOverrides(const helper::PrivilegedDisplayOverrideRequest& request,
                                         const AuthorizationForm& authorization = kAuthorizationForm);
  // requestJson: the request document as it stands, sent unchecked.
  OperationOutcome applyDisplayOverrides(helper::ByteView requestJson,
                                         const AuthorizationForm& authorization = kAuthorizationForm);
  OperationOutcome removeColorSyncProfiles(const std::vector<std::string>& paths,
                                           const AuthorizationForm& authorization = kAuthorizationForm);
  OperationOutcome resetDisplayConfiguration(std::uint8_t clearNVRAM,
                                             const AuthorizationForm& authorization = kAuthorizationForm);

 private:
  struct BusUnref {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
  };
  using BusPointer = std::unique_ptr<sd_bus, BusUnref>;

  explicit PrivilegedHelperClient(BusPointer bus);

  OperationOutcome callRequestOperation(const char* method, helper::ByteView request,
                                        const AuthorizationForm& authorization);

  BusPointer bus_;
};

}  // namespace client
