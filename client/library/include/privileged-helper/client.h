#pragma once

#include <privileged-helper/language_version.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <privileged-helper/bytes.h>
#include <privileged-helper/call_canceller.h>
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
// other clients' operations and for an administrator to authenticate, up to
// its timeout (setChangingCallTimeout), or until a CallCanceller cancels it.
// One object serves one thread at a time; its canceller, any thread.
//
// Errors, one model for every call:
// - The helper answered: the answer is returned. A changing call returns an
//   OperationOutcome, which says whether it succeeded, was refused by the
//   authorization (status, authorization_status.h) or failed (message); an
//   answered refusal is never thrown.
// - No answer: ClientError, whose reason() says why (client_error.h).
// - An argument that cannot be sent as it is, and nothing is sent:
//   std::invalid_argument (only removeColorSyncProfiles, for a path that is
//   not UTF-8), or std::length_error for a changing call whose message would
//   be larger than the helper takes (4 MiB, header included), naming the
//   bound and the size; the connection stays usable.
// - std::bad_alloc, as anywhere.
class PRIVILEGED_HELPER_CLIENT_EXPORT Client {
 public:
  // Both connect functions first make the process non-dumpable
  // (process_hardening.h): the helper admits no dumpable process.
  // Connects to the socket of the named service, /run/<serviceName>.sock;
  // kDefaultServiceName (default_service.h) names the installed helper.
  // Throws ClientError.
  static Client connectToService(const std::string& serviceName);
  // Connects to the socket at socketPath. Throws ClientError.
  static Client connectToSocket(const std::string& socketPath);

  Client(Client&& other) noexcept;
  Client& operator=(Client&& other) noexcept;
  ~Client();

  // Bounds how long each later changing call waits for its answer, the
  // authentication included (default: one hour); a call that runs out
  // throws ClientError (failed, ETIMEDOUT) and the helper withdraws its
  // authentication dialog. Zero means the bus's default of 25 seconds.
  void setChangingCallTimeout(std::chrono::microseconds timeout) noexcept;
  // A handle with which any thread may cancel this client's calls.
  CallCanceller canceller() const;

  // The helper's protocol version (kProtocolVersion of version.h for a
  // helper of this package). Throws ClientError.
  std::int64_t getVersion();
  // The SHA-256 digest of the helper's executable file (32 bytes), to tell
  // whether the installed helper is the one the application ships. Throws
  // ClientError.
  Bytes getExecutableIdentity();

  // The changing calls return the helper's answer and throw ClientError
  // when there is none, or std::length_error, sending nothing, for a message
  // larger than the helper takes.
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
