/*
 * Runs PrivilegedHelperService with operation bodies, authorization services and an exit function
 * supplied by the test, and checks the frame around an operation: it is counted, waits for the
 * service lock, is authorized, runs its body, is answered and is then uncounted. The fixture's log
 * puts bodies, replies and exits in one sequence, which the tests compare with the expected order.
 * A test sets `body` to make an operation throw or block. The concurrent tests start calls on
 * their own threads and steer them with promises and the lifetime's operation count.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "helper/privileged_helper_service.h"
#include "helper/protocol_types.h"
#include "protocol/display_override_request.h"
#include "recording_authorization_services.h"
#include "tests/support/hang_bound.h"

namespace helper {
namespace {

using testing::RecordingAuthorizationServices;

// The service gets this by reference through authorizationRightName, so it needs a lifetime longer
// than the service's.
const std::string kRight = "one.two.three.modify-system-display-configuration";
// Has the length of an external form, so it passes the check that turns a 31-byte value away
// before the authorization services are asked.
const Bytes kAuthorization(kAuthorizationExternalFormLength, 0xA5);

// Knows a text for one status. For another status the nullopt makes the service fall back on a
// text of its own that includes the number.
class DenialTexts final : public protocol::StatusTextSource {
 public:
  std::optional<std::string> copyErrorMessageString(std::int32_t status) const override {
    if (status == protocol::errAuthorizationDenied) {
      return "The authorization was denied.";
    }
    return std::nullopt;
  }
};

// A missing message means success. An empty one is still a failure, as when a tool failed without
// saying why.
struct Reply {
  std::optional<std::string> message;
  std::int32_t status = 0;
};

// One service with bodies that the test sets, an event log shared by the
// bodies, the replies and the exit function, and the lifetime it counts in.
class OperationFrame : public ::testing::Test {
 protected:
  // The exit function logs instead of ending the process, so a test can look at what happened up
  // to the exit and beyond. The lifetime is shared with the service, which lets a test open
  // connections and read the counts itself.
  OperationFrame() {
    lifetime = std::make_shared<PrivilegedHelperLifetime>([this](int status) { log("exit " + std::to_string(status)); });
    PrivilegedHelperServiceContext context;
    // Passed by address, so the object has to outlive the service. Its declaration before
    // `service` sees to that, since members are destroyed in reverse order.
    context.statusTexts = &statusTexts;
    context.authorizationRightName = []() -> const std::string& { return kRight; };
    context.bodies.applyDisplayOverrideRequest = [this](ByteView request, PrivilegedHelperService& bodyService) {
      runBody("apply", request, bodyService);
    };
    context.bodies.removeColorSyncProfiles = [this](ByteView request, PrivilegedHelperService& bodyService) {
      runBody("remove", request, bodyService);
    };
    // The two log names show which bool the service made of the switch byte.
    context.bodies.resetDisplayConfiguration = [this](PrivilegedHelperService& bodyService, bool clearNVRAM) {
      runBody(clearNVRAM ? "reset clearing NVRAM" : "reset", {}, bodyService);
    };
    service = std::make_unique<PrivilegedHelperService>(identity, lifetime, std::move(context));
  }

  // Shared by the three bodies. The request is copied so that a test can compare it after the call
  // has returned; the copy needs no lock because the service runs one body at a time. The name is
  // logged before `body` is called, so a body that throws or blocks still leaves its entry.
  void runBody(const std::string& name, ByteView request, PrivilegedHelperService& bodyService) {
    EXPECT_EQ(&bodyService, service.get());
    receivedRequest.assign(request.begin(), request.end());
    log(name);
    // An unset `body` stands for an operation that succeeds at once.
    if (body) {
      body();
    }
  }

  // Overlapping calls log from several threads, hence the lock here and the copy that loggedEvents
  // returns.
  void log(const std::string& event) {
    std::lock_guard guard(logLock);
    events.push_back(event);
  }

  std::vector<std::string> loggedEvents() {
    std::lock_guard guard(logLock);
    return events;
  }

  // Logs the reply and how many operations are counted when it arrives.
  OperationReply recordingReply(std::vector<Reply>& replies) {
    return [this, &replies](const std::optional<std::string>& message, std::int32_t status) {
      replies.push_back({message, status});
      log("reply with " + std::to_string(lifetime->operationCount()) + " operation(s) counted");
    };
  }

  // Tells overlapping calls apart by name instead of by operation count. The name is copied into
  // the function, while `replies` is referred to and has to outlive the call.
  OperationReply namedReply(std::vector<Reply>& replies, const std::string& name) {
    return [this, &replies, name](const std::optional<std::string>& message, std::int32_t status) {
      replies.push_back({message, status});
      log(name);
    };
  }

  // Runs one override operation and returns its only reply.
  Reply apply(ByteView request, ByteView authorization) {
    std::vector<Reply> replies;
    // The reply comes before this call returns, so the vector can be read right after it.
    service->applyDisplayOverrides(request, authorization, authority, recordingReply(replies));
    EXPECT_EQ(replies.size(), 1u);
    // The fallback looks like a success, but the count check above has already failed the test by
    // then.
    return replies.empty() ? Reply{} : replies.front();
  }

  // Byte i is i * 7 cut to eight bits, so the first ones are 0, 7 and 14. Neighbours differ, and a
  // shifted or reordered identity would not compare equal.
  const ExecutableIdentity identity = [] {
    ExecutableIdentity bytes{};
    for (std::size_t index = 0; index < bytes.size(); ++index) {
      bytes[index] = static_cast<std::uint8_t>(index * 7);
    }
    return bytes;
  }();
  DenialTexts statusTexts;
  std::shared_ptr<PrivilegedHelperLifetime> lifetime;
  std::unique_ptr<PrivilegedHelperService> service;
  std::function<void()> body;
  Bytes receivedRequest;
  RecordingAuthorizationServices authority;
  std::mutex logLock;
  std::vector<std::string> events;
};

TEST_F(OperationFrame, SuccessRepliesWithoutMessageBeforeTheOperationIsUncounted) {
  const Bytes request = {'{', '}'};
  const Reply reply = apply(request, kAuthorization);
  EXPECT_EQ(reply.message, std::nullopt);
  EXPECT_EQ(reply.status, 0);
  EXPECT_EQ(receivedRequest, request);
  EXPECT_EQ(authority.calls(),
            (std::vector<std::string>{"create", "copyRights " + kRight + " 3", "free 0"}));
  // No connection is open, so finishing the only operation ends the process.
  EXPECT_EQ(loggedEvents(), (std::vector<std::string>{"apply", "reply with 1 operation(s) counted", "exit 0"}));
  EXPECT_EQ(lifetime->operationCount(), 0);
}

TEST_F(OperationFrame, EachFailureKindIsAnsweredOnceWithItsMessageAndStatus) {
  struct FailureCase {
    const char* name;
    std::function<void()> failure;
    Reply expected;
  };
  // The statuses are 0 here, as on success, so the message alone marks the failure. The text of
  // bad_alloc is taken from the library because the standard leaves it to the implementation.
  const std::vector<FailureCase> cases = {
      {"override refused", [] { throw PrivilegedHelperError::invalidDisplayOverride(); },
       {"The display override is invalid.", 0}},
      {"tool failed without a message", [] { throw PrivilegedHelperError::operationFailed(""); }, {"", 0}},
      {"platform error", [] { throw PlatformError("Disk full"); }, {"Disk full", 0}},
      {"other standard exception", [] { throw std::bad_alloc(); }, {std::bad_alloc().what(), 0}},
      {"not an exception at all", [] { throw 42; }, {"The operation failed because of an unexpected error.", 0}},
  };
  for (const FailureCase& failureCase : cases) {
    SCOPED_TRACE(failureCase.name);
    body = failureCase.failure;
    const Reply reply = apply({}, kAuthorization);
    EXPECT_EQ(reply.message, failureCase.expected.message);
    EXPECT_EQ(reply.status, failureCase.expected.status);
    EXPECT_EQ(lifetime->operationCount(), 0);
  }
}

TEST_F(OperationFrame, RefusedAuthorizationIsAnsweredAndTheBodyDoesNotRun) {
  const Reply malformed = apply({}, Bytes(31, 0));
  EXPECT_EQ(malformed.message, "The administrator authorization is invalid.");
  EXPECT_EQ(malformed.status, 0);
  EXPECT_TRUE(authority.calls().empty());

  authority.copyRightsStatus = protocol::errAuthorizationDenied;
  const Reply denied = apply({}, kAuthorization);
  EXPECT_EQ(denied.message, "The authorization was denied.");
  EXPECT_EQ(denied.status, protocol::errAuthorizationDenied);

  // DenialTexts has no text for this status, so the expected message is the service's own, with
  // the number in it.
  authority.copyRightsStatus = protocol::errAuthorizationCanceled;
  const Reply canceled = apply({}, kAuthorization);
  EXPECT_EQ(canceled.message, "Administrator authorization was denied (-60006).");
  EXPECT_EQ(canceled.status, protocol::errAuthorizationCanceled);

  for (const std::string& event : loggedEvents()) {
    // rfind with position 0 tests whether the text starts with "apply"; npos means it does not.
    EXPECT_EQ(event.rfind("apply", 0), std::string::npos) << "the body ran";
  }
}

TEST_F(OperationFrame, AbsentRequestReachesTheBodyAsEmptyDataAndFailsToDecode) {
  // The decoder's exception leaves the body uncaught, so its own text is what the reply carries.
  body = [this] { protocol::decodeDisplayOverrideRequest(receivedRequest); };
  const Reply reply = apply(ByteView{}, kAuthorization);
  EXPECT_TRUE(receivedRequest.empty());
  ASSERT_TRUE(reply.message.has_value());
  EXPECT_NE(reply.message->find("not valid JSON"), std::string::npos) << *reply.message;
  EXPECT_EQ(reply.status, 0);
}

TEST_F(OperationFrame, EachChangingMethodRunsItsOwnBodyAndAnyNonZeroByteClearsNVRAM) {
  std::vector<Reply> replies;
  const Bytes request = {'[', ']'};
  service->removeColorSyncProfiles(request, kAuthorization, authority, recordingReply(replies));
  EXPECT_EQ(receivedRequest, request);
  // 2 and 255 would come out as a plain reset if the service compared the byte with 1 instead of
  // testing it for non-zero.
  for (const std::uint8_t clearNVRAM : std::vector<std::uint8_t>{0, 1, 2, 255}) {
    service->resetDisplayConfiguration(clearNVRAM, kAuthorization, authority, recordingReply(replies));
  }
  EXPECT_EQ(replies.size(), 5u);
  std::vector<std::string> bodies;
  for (const std::string& event : loggedEvents()) {
    // "remove", "reset" and "reply" share the first two letters, so replies are excluded by their
    // longer prefix. The exit entries start differently and drop out too.
    if (event.rfind("re", 0) == 0 && event.rfind("reply", 0) != 0) {
      bodies.push_back(event);
    }
  }
  EXPECT_EQ(bodies, (std::vector<std::string>{"remove", "reset", "reset clearing NVRAM", "reset clearing NVRAM",
                                              "reset clearing NVRAM"}));
}

// The purpose goes with the rights request, so that rules and the dialog can
// tell the operations apart. It names the method that was called and nothing
// of its arguments: neither the request (here markup that must not reach a
// dialog) nor the reset's NVRAM switch is read before the right is granted.
TEST_F(OperationFrame, EachChangingMethodAsksForTheRightWithItsOwnPurpose) {
  using Environment = std::vector<std::pair<std::string, std::string>>;
  const Bytes request = {'<', 'b', '>', '&', '<', '/', 'b', '>'};
  struct Case {
    const char* name;
    std::function<void(const OperationReply&)> call;
    Environment environment;
  };
  // Used for both reset cases, so a purpose that gave away the NVRAM switch would fail one of
  // them.
  const Environment reset = {{"operation", "reset-display-configuration"},
                             {"polkit.message", "Authentication is required to reset the display configuration."}};
  const std::vector<Case> cases = {
      {"apply",
       [&](const OperationReply& reply) { service->applyDisplayOverrides(request, kAuthorization, authority, reply); },
       {{"operation", "apply-display-overrides"},
        {"polkit.message", "Authentication is required to change display overrides."}}},
      {"remove profiles",
       [&](const OperationReply& reply) { service->removeColorSyncProfiles(request, kAuthorization, authority, reply); },
       {{"operation", "remove-color-sync-profiles"},
        {"polkit.message", "Authentication is required to remove ColorSync profiles."}}},
      {"reset",
       [&](const OperationReply& reply) { service->resetDisplayConfiguration(0, kAuthorization, authority, reply); },
       reset},
      {"reset clearing NVRAM",
       [&](const OperationReply& reply) { service->resetDisplayConfiguration(2, kAuthorization, authority, reply); },
       reset},
  };
  for (const Case& operation : cases) {
    SCOPED_TRACE(operation.name);
    std::vector<Reply> replies;
    operation.call(recordingReply(replies));
    EXPECT_EQ(authority.lastEnvironment, operation.environment);
  }
}

TEST_F(OperationFrame, ThrowingReplyStillReleasesTheLockAndUncountsTheOperation) {
  int calls = 0;
  const OperationReply throwingReply = [&](const std::optional<std::string>&, std::int32_t) {
    ++calls;
    throw std::runtime_error("connection gone");
  };
  EXPECT_NO_THROW(service->applyDisplayOverrides({}, kAuthorization, authority, throwingReply));
  body = [] { throw PrivilegedHelperError::invalidDisplayIdentifier(); };
  EXPECT_NO_THROW(service->applyDisplayOverrides({}, kAuthorization, authority, throwingReply));
  // One reply follows a successful body and one a failing body. A third call would mean that the
  // service had answered again after the reply itself threw.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(lifetime->operationCount(), 0);
  // The lock is free again: a further call runs to its end.
  body = nullptr;
  EXPECT_EQ(apply({}, kAuthorization).message, std::nullopt);
}

TEST_F(OperationFrame, ConnectionOpenDuringTheCallKeepsTheProcessUntilItCloses) {
  lifetime->connectionOpened();
  apply({}, kAuthorization);
  lifetime->connectionClosed();
  // An exit at the end of the operation, with the connection still open, would add a second "exit
  // 0" to the log.
  EXPECT_EQ(loggedEvents(), (std::vector<std::string>{"apply", "reply with 1 operation(s) counted", "exit 0"}));
}

TEST_F(OperationFrame, ChangingCallsRunOneAfterTheOtherAndQueriesAnswerMeanwhile) {
  // Keeps exits out of the log, which is compared as a whole at the end.
  lifetime->connectionOpened();
  std::promise<void> firstBodyRunning;
  std::promise<void> releaseFirstBody;
  std::shared_future<void> release = releaseFirstBody.get_future().share();
  std::atomic<bool> firstCall = true;
  std::optional<std::int64_t> versionDuringOperation;
  body = [&] {
    // True for the first body alone. The second runs straight through; setting the promise again
    // would throw.
    if (firstCall.exchange(false)) {
      // Queries take no lock: they answer from another thread while this
      // operation holds the service lock.
      std::thread query([&] { service->getVersion([&](std::int64_t version) { versionDuringOperation = version; }); });
      // Joining before the signal means that a query needing the service lock would hang here. It
      // also orders the write of versionDuringOperation before the test reads it.
      query.join();
      firstBodyRunning.set_value();
      release.wait();
    }
  };
  RecordingAuthorizationServices firstAuthority;
  RecordingAuthorizationServices secondAuthority;
  std::vector<Reply> firstReplies;
  std::vector<Reply> secondReplies;
  std::thread first([&] {
    service->applyDisplayOverrides({}, kAuthorization, firstAuthority, namedReply(firstReplies, "first reply"));
  });
  // The first call now holds the lock, so the second one is certain to find it taken.
  firstBodyRunning.get_future().wait();
  std::thread second([&] {
    service->applyDisplayOverrides({}, kAuthorization, secondAuthority, namedReply(secondReplies, "second reply"));
  });
  // The second call is counted before it waits for the lock, and its
  // authorization check cannot start while the first call holds it.
  EXPECT_TRUE(test_support::eventually(
      [&] { return lifetime->operationCount() == 2 || !secondAuthority.calls().empty(); }))
      << "the second call was neither counted nor checked within the hang bound";
  // Has to come before the release, since the second check may start at any moment after it.
  EXPECT_TRUE(secondAuthority.calls().empty());
  releaseFirstBody.set_value();
  first.join();
  second.join();

  EXPECT_EQ(versionDuringOperation, 6);
  EXPECT_EQ(loggedEvents(), (std::vector<std::string>{"apply", "first reply", "apply", "second reply"}));
  EXPECT_EQ(secondAuthority.calls().size(), 3u);
}

// One user queues three calls behind its own dialog that nobody answers;
// each of its checks ends only at the bound. Another user's change, queued
// after all of them, waits for the holder and at most one of the queued
// calls, not for all three.
TEST_F(OperationFrame, AnotherUsersChangeWaitsForAtMostOneOfAUsersQueuedCalls) {
  lifetime->connectionOpened();
  constexpr int kQueuedCalls = 3;
  std::promise<void> firstDialogOpen;
  std::promise<void> firstDialogBoundPassed;
  std::shared_future<void> boundPassed = firstDialogBoundPassed.get_future().share();
  std::atomic<bool> firstCheck = true;
  RecordingAuthorizationServices waitingUser;
  // Sets this user apart from `administrator`, which keeps the default id.
  waitingUser.userId = 65534;
  // The check fails for this user, so its calls never reach a body.
  waitingUser.copyRightsStatus = protocol::errAuthorizationInternal;
  waitingUser.whileCheckingRights = [&] {
    log("nobody's dialog");
    // Only the first check blocks, which holds the lock while the other calls queue up. Later
    // checks log their entry and end at once.
    if (firstCheck.exchange(false)) {
      firstDialogOpen.set_value();
      boundPassed.wait();
    }
  };
  RecordingAuthorizationServices administrator;
  administrator.whileCheckingRights = [&] { log("administrator's dialog"); };
  // A call is counted just before it waits for the lock; the pause lets it
  // reach the lock, so that the calls queue in the order they were made.
  const auto queuedOperations = [&](int count) {
    EXPECT_TRUE(test_support::eventually([&] { return lifetime->operationCount() == count; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };

  std::vector<std::thread> calls;
  // Sized before a thread starts, because the reply functions keep references to the elements and
  // growth would move them. Of the five, index 0 is the holder, 1 to 3 are the queued calls and 4
  // is the administrator.
  std::vector<std::vector<Reply>> replies(kQueuedCalls + 2);
  calls.emplace_back([&] { service->resetDisplayConfiguration(0, kAuthorization, waitingUser, recordingReply(replies[0])); });
  firstDialogOpen.get_future().wait();
  for (int call = 1; call <= kQueuedCalls; ++call) {
    // `call` is captured by value, since the loop changes it while the thread may still need it.
    calls.emplace_back([&, call] {
      service->resetDisplayConfiguration(0, kAuthorization, waitingUser, recordingReply(replies[call]));
    });
    queuedOperations(call + 1);
  }
  calls.emplace_back([&] {
    service->resetDisplayConfiguration(0, kAuthorization, administrator, recordingReply(replies.back()));
  });
  queuedOperations(kQueuedCalls + 2);
  firstDialogBoundPassed.set_value();
  for (std::thread& call : calls) {
    call.join();
  }

  const std::vector<std::string> order = loggedEvents();
  const auto administratorsTurn = std::find(order.begin(), order.end(), "administrator's dialog");
  ASSERT_NE(administratorsTurn, order.end());
  // With the holder H, queued calls Q1 to Q3 and administrator A, the order H, Q1, A, Q2, Q3 gives
  // 2 here. Serving the lock strictly in order of arrival would give 4.
  EXPECT_EQ(std::count(order.begin(), administratorsTurn, "nobody's dialog"), 2)
      << "the dialog holding the lock and one queued call come first";
  EXPECT_EQ(std::count(order.begin(), order.end(), "nobody's dialog"), kQueuedCalls + 1);
  // The administrator's reset is the one body that runs.
  EXPECT_EQ(std::count(order.begin(), order.end(), "reset"), 1);
  EXPECT_EQ(replies.back().size(), 1u);
}

TEST_F(OperationFrame, QueriesAnswerAtOnceWithoutCountingOrAuthorization) {
  std::vector<std::int64_t> versions;
  std::vector<Bytes> identities;
  for (int call = 0; call < 2; ++call) {
    service->getVersion([&](std::int64_t version) { versions.push_back(version); });
    // The bytes arrive as a view, so they are copied inside the callback.
    service->getExecutableIdentity([&](ByteView bytes) { identities.emplace_back(bytes.begin(), bytes.end()); });
  }
  EXPECT_EQ(versions, (std::vector<std::int64_t>{6, 6}));
  ASSERT_EQ(identities.size(), 2u);
  EXPECT_EQ(identities[0], Bytes(identity.begin(), identity.end()));
  EXPECT_EQ(identities[1], identities[0]);
  // No connection is open, so a query counted as an operation would leave an "exit 0" here when it
  // ended.
  EXPECT_TRUE(loggedEvents().empty());
  EXPECT_TRUE(authority.calls().empty());
}

}  // namespace
}  // namespace helper
