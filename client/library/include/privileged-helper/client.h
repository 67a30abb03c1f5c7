#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <privileged-helper/bytes.h>
#include <privileged-helper/client_error.h>
#include <privileged-helper/display_override_request.h>
#include <privileged-helper/export.h>
#include <privileged-helper/operation_outcome.h>

namespace privileged_helper {

// The 32-byte authorization that every changing call carries. It holds
// nothing secret: the helper asks polkit about the calling process itself,
// so the bytes are passed through unchanged and zero bytes serve.
using AuthorizationForm = std::array<std::uint8_t, 32>;
inline constexpr AuthorizationForm kZeroAuthorizationForm{};

// One connection to the helper, made at construction and closed with the
// object. Connecting waits until the helper has accepted this process (or
// refused it). Calls wait for their answer; a changing call may wait for
// other clients' operations and for an administrator to authenticate.
// Every failure to get an answer throws ClientError. One object serves one
// thread at a time.
class PRIVILEGED_HELPER_CLIENT_EXPORT Client {
 public:
  // Both connect functions first make the process non-dumpable
  // (process_hardening.h): the helper admits no dumpable process.
  // Connects to the socket of the named service, /run/<serviceName>.sock.
  static Client connectToService(const std::string& serviceName);
  // Connects to the socket at socketPath.
  static Client connectToSocket(const std::string& socketPath);

  Client(Client&& other) noexcept;
  Client& operator=(Client&& other) noexcept;
  ~Client();

  // The helper's protocol version.
  std::int64_t getVersion();
  // The SHA-256 digest of the helper's executable file (32 bytes), to tell
  // whether the installed helper is the one the application ships.
  Bytes getExecutableIdentity();

  OperationOutcome applyDisplayOverrides(const DisplayOverrideRequest& request,
                                         const AuthorizationForm& authorization = kZeroAuthorizationForm);
  // requestJson: the request document as it stands, sent unchecked.
  OperationOutcome applyDisplayOverrides(const Bytes& requestJson,
                                         const AuthorizationForm& authorization = kZeroAuthorizationForm);
  // paths: colour profiles under /Library/ColorSync/Profiles. Throws
  // std::invalid_argument, and sends nothing, when a path is not valid UTF-8.
  OperationOutcome removeColorSyncProfiles(const std::vector<std::string>& paths,
                                           const AuthorizationForm& authorization = kZeroAuthorizationForm);
  // Any non-zero clearNVRAM also clears NVRAM.
  OperationOutcome resetDisplayConfiguration(std::uint8_t clearNVRAM,
                                             const AuthorizationForm& authorization = kZeroAuthorizationForm);

 private:
  class Connection;
  PRIVILEGED_HELPER_CLIENT_NO_EXPORT explicit Client(std::unique_ptr<Connection> connection);

  std::unique_ptr<Connection> connection_;
};

}  // namespace privileged_helper
