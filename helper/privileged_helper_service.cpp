#include "helper/privileged_helper_service.h"

#include <exception>
#include <utility>

#include "helper/authorization_check.h"
#include "helper/operation_purposes.h"
#include "helper/protocol_types.h"
#include "protocol/protocol_version.h"

namespace helper {
namespace {

// What a failure that is neither the helper's own nor a platform error is
// answered with; the frame must answer every call, whatever was thrown.
constexpr const char* kUnexpectedFailureMessage = "The operation failed because of an unexpected error.";

struct OperationAnswer {
  std::optional<std::string> message;
  std::int32_t status = 0;
};

OperationAnswer describeFailure(const std::exception_ptr& failure, const protocol::StatusTextSource& statusTexts) {
  try {
    std::rethrow_exception(failure);
  } catch (const PrivilegedHelperError& error) {
    return {error.errorDescription(statusTexts), error.replyStatus()};
  } catch (const std::exception& error) {
    return {error.what(), 0};
  } catch (...) {
    return {kUnexpectedFailureMessage, 0};
  }
}

// Runs the authorization check and the body and turns the outcome into the
// reply pair; nothing thrown gets past it.
OperationAnswer answerFor(const std::function<void()>& checkAndRun, const protocol::StatusTextSource& statusTexts) {
  std::exception_ptr failure;
  try {
    checkAndRun();
    return {};
  } catch (...) {
    failure = std::current_exception();
  }
  try {
    return describeFailure(failure, statusTexts);
  } catch (...) {
    // Building the description itself failed (for example out of memory).
    return {kUnexpectedFailureMessage, 0};
  }
}

// Counts the operation for the idle rule from construction to destruction,
// whatever happens in between.
class CountedOperation {
 public:
  explicit CountedOperation(PrivilegedHelperLifetime& lifetime) : lifetime_(lifetime) { lifetime_.operationStarted(); }
  CountedOperation(const CountedOperation&) = delete;
  CountedOperation& operator=(const CountedOperation&) = delete;
  ~CountedOperation() { lifetime_.operationFinished(); }

 private:
  PrivilegedHelperLifetime& lifetime_;
};

const protocol::StatusTextSource& statusTextsOrNone(const protocol::StatusTextSource* statusTexts) {
  static const protocol::NoStatusTexts noStatusTexts;
  return statusTexts != nullptr ? *statusTexts : noStatusTexts;
}

}  // namespace

PrivilegedHelperService::PrivilegedHelperService(const ExecutableIdentity& executableIdentity,
                                                 std::shared_ptr<PrivilegedHelperLifetime> lifetime,
                                                 PrivilegedHelperServiceContext context)
    : executableIdentity_(executableIdentity), lifetime_(std::move(lifetime)), context_(std::move(context)) {}

void PrivilegedHelperService::getVersion(const VersionReply& reply) { reply(protocol::kProtocolVersion); }

void PrivilegedHelperService::getExecutableIdentity(const IdentityReply& reply) { reply(executableIdentity_); }

void PrivilegedHelperService::applyDisplayOverrides(ByteView request, ByteView authorization,
                                                    AuthorizationServices& authority, const OperationReply& reply) {
  runOperationFrame(authorization, applyDisplayOverridesPurpose(), authority, reply,
                    [&] { context_.bodies.applyDisplayOverrideRequest(request, *this); });
}

void PrivilegedHelperService::removeColorSyncProfiles(ByteView request, ByteView authorization,
                                                      AuthorizationServices& authority, const OperationReply& reply) {
  runOperationFrame(authorization, removeColorSyncProfilesPurpose(), authority, reply,
                    [&] { context_.bodies.removeColorSyncProfiles(request, *this); });
}

void PrivilegedHelperService::resetDisplayConfiguration(std::uint8_t clearNVRAM, ByteView authorization,
                                                        AuthorizationServices& authority,
                                                        const OperationReply& reply) {
  runOperationFrame(authorization, resetDisplayConfigurationPurpose(), authority, reply,
                    [&] { context_.bodies.resetDisplayConfiguration(*this, clearNVRAM != 0); });
}

// The lifetime lock is taken only inside CountedOperation's constructor and
// destructor, which lie outside the service lock's scope: the two locks are
// never held together. The callers waiting for the service lock get it in
// turns by user, so that one user's queued calls cannot hold back another's.
void PrivilegedHelperService::runOperationFrame(ByteView authorization, AuthorizationEnvironment purpose,
                                                AuthorizationServices& authority, const OperationReply& reply,
                                                const std::function<void()>& body) {
  const CountedOperation counted(*lifetime_);
  {
    const FairServiceLock::Turn serialised(lock_, authority.subjectUserId());
    const OperationAnswer answer = answerFor(
        [&] {
          checkAuthorization(authorization, authority, context_.authorizationRightName(), purpose);
          body();
        },
        statusTextsOrNone(context_.statusTexts));
    try {
      reply(answer.message, answer.status);
    } catch (...) {
      // The reply has been handed over once; a failure to deliver it must not
      // leave the lock held or the operation counted, nor reach the transport.
    }
  }
  if (context_.returnFreedMemory) {
    context_.returnFreedMemory();
  }
}

}  // namespace helper
