// The helper's process entry: builds the long-lived objects in a fixed order,
// then accepts connections on the main thread and leaves all further work to them.
// It reads no arguments, environment or configuration of its own; everything
// it knows follows from its code signature.
#include <malloc.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <string>

#include "helper/fatal_error.h"
#include "helper/helper_identity.h"
#include "helper/operation_bodies.h"
#include "helper/privileged_helper_lifetime.h"
#include "helper/privileged_helper_listener_delegate.h"
#include "helper/privileged_helper_service.h"
#include "helper/process_exit.h"
#include "protocol/authorization_status_texts.h"
#include "platform/codesign/file_digest.h"
#include "platform/codesign/proc_executable_path_source.h"
#include "platform/codesign/running_code_signing_information_source.h"
#include "platform/ipc/listening_socket.h"
#include "platform/ipc/service_listener.h"
#include "platform/ipc/signed_peer_admission.h"
#include "platform/log/journal_logger.h"

namespace {

helper::ExecutableIdentity hashExecutable() {
  protocol::Bytes digest;
  try {
    digest = platform::codesign::sha256OfRunningExecutable();
  } catch (const std::exception& error) {
    helper::fatalError(helper::kFatalUnableToIdentifyExecutable,
                       std::string("Unable to identify helper executable: ") + error.what());
  }
  helper::ExecutableIdentity identity{};
  std::copy_n(digest.begin(), identity.size(), identity.begin());
  return identity;
}

// The platform could not give the helper its service socket: nothing a
// client did, and nothing to serve without it.
[[noreturn]] void failToListen(const std::exception& error) {
  helper::fatalError(helper::kFatalUnableToListen, std::string("Unable to listen for connections: ") + error.what());
}

// A call may use megabytes for a moment (a message near its bound, a large
// property list), and the allocator would keep each thread arena's peak for
// good: few arenas for all connection threads, large blocks mapped on their
// own (and so unmapped when freed), and every arena trimmed after each
// changing operation keep the helper near its idle size between calls.
constexpr int kAllocatorArenas = 2;
constexpr int kSeparatelyMappedBlockSize = 256 * 1024;

void boundAllocatorMemory() {
  ::mallopt(M_ARENA_MAX, kAllocatorArenas);
  ::mallopt(M_MMAP_THRESHOLD, kSeparatelyMappedBlockSize);
}

// Everything made here lives until the process ends: this frame never returns.
[[noreturn]] void startHelper() {
  boundAllocatorMemory();
  const platform::codesign::RunningCodeSigningInformationSource signingInformation;
  const platform::codesign::ProcExecutablePathSource executablePath;
  const helper::HelperIdentity identity(signingInformation, executablePath);

  platform::log::JournalLogger logger(identity.helperIdentifier(), "PrivilegedHelper");
  // The path is located as a step of its own (its failure is fatal there),
  // but the digest covers the running file, which an upgrade may have
  // renamed another file over since the start.
  identity.helperExecutableURL();
  const helper::ExecutableIdentity executableIdentity = hashExecutable();

  const auto lifetime = std::make_shared<helper::PrivilegedHelperLifetime>(helper::endProcess);
  const protocol::AuthorizationStatusTexts statusTexts;
  helper::PrivilegedHelperServiceContext context;
  context.statusTexts = &statusTexts;
  context.authorizationRightName = [&identity]() -> const std::string& { return identity.authorizationRightName(); };
  context.bodies = helper::makeOperationBodies();
  context.returnFreedMemory = [] { ::malloc_trim(0); };
  const auto service = std::make_shared<helper::PrivilegedHelperService>(executableIdentity, lifetime, context);
  const auto delegate = std::make_shared<helper::PrivilegedHelperListenerDelegate>(lifetime, service);

  platform::ipc::SignedPeerAdmission admission;
  std::unique_ptr<platform::ipc::ServiceListener> listener;
  try {
    listener = std::make_unique<platform::ipc::ServiceListener>(
        platform::ipc::openServiceSocket(identity.helperIdentifier()), admission);
  } catch (const std::exception& error) {
    failToListen(error);
  }
  listener->setDelegate(delegate.get());
  listener->setConnectionArrivals(lifetime.get());
  listener->setConnectionCodeSigningRequirement(identity.clientRequirement());

  logger.info("Privileged helper started");
  listener->run();
}

}  // namespace

int main() { startHelper(); }
