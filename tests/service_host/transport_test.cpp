// The transport in one process: a listener on a socket in a scratch folder,
// the real delegate and lifetime, a recording service, the real client.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <privileged-helper/client.h>

#include "helper/platform_error.h"
#include "helper/privileged_helper_lifetime.h"
#include "helper/privileged_helper_listener_delegate.h"
#include "platform/ipc/listening_socket.h"
#include "platform/ipc/service_listener.h"
#include "tests/support/child_process.h"
#include "tests/support/hang_bound.h"
#include "tests/support/temporary_folder.h"

namespace {

using helper::AuthorizationServices;
using helper::Bytes;
using helper::ByteView;

// Authorization services that no test call reaches; only their identity matters.
class UnusedAuthority final : public AuthorizationServices {
 public:
  helper::AuthorizationStatus createFromExternalForm(const helper::AuthorizationExternalForm&,
                                                     helper::AuthorizationRef*) override {
    return helper::errAuthorizationInternal;
  }
  helper::AuthorizationStatus copyRights(helper::AuthorizationRef, const char*, helper::AuthorizationEnvironment,
                                         std::uint32_t) override {
    return helper::errAuthorizationInternal;
  }
  helper::AuthorizationStatus free(helper::AuthorizationRef, std::uint32_t) override {
    return helper::errAuthorizationInternal;
  }
};

// Admits the peers the test allows, without looking at any signature.
class ScriptedAdmission final : public platform::ipc::PeerAdmission {
 public:
  class Peer final : public platform::ipc::AdmittedPeer {
   public:
    std::optional<std::size_t> receive(int socketFd, std::span<std::byte> buffer) override {
      const ssize_t count = ::recv(socketFd, buffer.data(), buffer.size(), 0);
      if (count < 0) throw helper::PlatformError::fromErrno("recv", errno);
      return static_cast<std::size_t>(count);
    }
    int processHandle() const override { return -1; }
    AuthorizationServices& authority() override { return authority_; }

   private:
    UnusedAuthority authority_;
  };

  std::unique_ptr<platform::ipc::AdmittedPeer> admit(int, const std::string& requirement) override {
    std::unique_lock guard(mutex_);
    requirements.push_back(requirement);
    changed_.notify_all();
    changed_.wait(guard, [&] { return !holding_; });
    if (!admitting) return nullptr;
    auto peer = std::make_unique<Peer>();
    authorities.push_back(&peer->authority());
    return peer;
  }

  // Admissions that begin from now on wait until release().
  void hold() {
    std::lock_guard guard(mutex_);
    holding_ = true;
  }
  void release() {
    std::lock_guard guard(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  void waitForAdmissions(std::size_t count) {
    std::unique_lock guard(mutex_);
    test_support::waitFor(changed_, guard, [&] { return requirements.size() >= count; },
                          "admission number " + std::to_string(count));
  }

  std::mutex mutex_;
  bool admitting = true;
  std::vector<std::string> requirements;
  std::vector<AuthorizationServices*> authorities;

 private:
  std::condition_variable changed_;
  bool holding_ = false;
};

struct RecordedCall {
  std::string method;
  Bytes request;
  Bytes authorization;
  std::uint8_t clearNVRAM = 0;
  AuthorizationServices* authority = nullptr;
};

// Answers every changing call with the next scripted reply pair.
class RecordingService final : public helper::PrivilegedHelperProtocol {
 public:
  void getVersion(const helper::VersionReply& reply) override { reply(helper::helperProtocolVersion); }
  void getExecutableIdentity(const helper::IdentityReply& reply) override { reply(identity); }
  void applyDisplayOverrides(ByteView request, ByteView authorization, AuthorizationServices& authority,
                             const helper::OperationReply& reply) override {
    record({"apply", Bytes(request.begin(), request.end()), Bytes(authorization.begin(), authorization.end()), 0,
            &authority});
    reply(answer.message, answer.status);
  }
  void removeColorSyncProfiles(ByteView request, ByteView authorization, AuthorizationServices& authority,
                               const helper::OperationReply& reply) override {
    record({"remove", Bytes(request.begin(), request.end()), Bytes(authorization.begin(), authorization.end()), 0,
            &authority});
    reply(answer.message, answer.status);
  }
  void resetDisplayConfiguration(std::uint8_t clearNVRAM, ByteView authorization, AuthorizationServices& authority,
                                 const helper::OperationReply& reply) override {
    record({"reset", {}, Bytes(authorization.begin(), authorization.end()), clearNVRAM, &authority});
    reply(answer.message, answer.status);
  }

  Bytes identity = Bytes(32, 0xAB);
  privileged_helper::OperationOutcome answer;
  std::vector<RecordedCall> calls;

 private:
  void record(RecordedCall call) {
    std::lock_guard guard(mutex_);
    calls.push_back(std::move(call));
  }
  std::mutex mutex_;
};

// Exit requests of the lifetime, which a test can wait for.
class ExitRecorder {
 public:
  void record(int status) {
    std::lock_guard guard(mutex_);
    statuses_.push_back(status);
    changed_.notify_all();
  }
  std::vector<int> waitForExits(std::size_t count) {
    std::unique_lock guard(mutex_);
    test_support::waitFor(changed_, guard, [&] { return statuses_.size() >= count; },
                          "exit request number " + std::to_string(count));
    return statuses_;
  }
  std::vector<int> statuses() {
    std::lock_guard guard(mutex_);
    return statuses_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> statuses_;
};

// Never destroyed, not even at process exit, while threads may use it.
std::vector<std::shared_ptr<void>>& keptForFinishingThreads() {
  static auto* kept = new std::vector<std::shared_ptr<void>>;
  return *kept;
}

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    socketPath = folder_ / "helper.sock";
    // The listener and its threads live on after the test, as in the helper:
    // connection threads may still be finishing when the test ends, so what
    // they use lives on with them.
    keptForFinishingThreads().insert(keptForFinishingThreads().end(), {lifetime, delegate, service, exits});
    auto* listener = new platform::ipc::ServiceListener(platform::ipc::bindListeningSocket(socketPath), *admission);
    listener->setDelegate(delegate.get());
    listener->setConnectionArrivals(lifetime.get());
    listener->setConnectionCodeSigningRequirement("the requirement");
    listener->activate();
  }
  privileged_helper::Client connect() { return privileged_helper::Client::connectToSocket(socketPath); }

  std::string socketPath;
  std::shared_ptr<ExitRecorder> exits = std::make_shared<ExitRecorder>();
  std::shared_ptr<helper::PrivilegedHelperLifetime> lifetime =
      std::make_shared<helper::PrivilegedHelperLifetime>([exits = exits](int status) { exits->record(status); });
  std::shared_ptr<RecordingService> service = std::make_shared<RecordingService>();
  std::shared_ptr<helper::PrivilegedHelperListenerDelegate> delegate =
      std::make_shared<helper::PrivilegedHelperListenerDelegate>(lifetime, service);
  // Leaked with the listener that refers to it.
  ScriptedAdmission* admission = new ScriptedAdmission;

 private:
  test_support::TemporaryFolder folder_;
};

TEST_F(TransportTest, AnswersVersionAndIdentityWithoutCountingAnOperation) {
  auto connection = connect();
  EXPECT_EQ(connection.getVersion(), 6);
  EXPECT_EQ(connection.getExecutableIdentity(), service->identity);
  EXPECT_EQ(connection.getVersion(), 6);
  EXPECT_EQ(lifetime->operationCount(), 0);
  EXPECT_EQ(lifetime->connectionCount(), 1);
  EXPECT_EQ(admission->requirements, std::vector<std::string>{"the requirement"});
}

TEST_F(TransportTest, CarriesTheChangingCallsAndTheirReplyPairs) {
  const std::vector<privileged_helper::OperationOutcome> answers = {
      {std::nullopt, 0},
      {std::string(""), 0},
      {std::string("The administrator authorization is invalid."), 0},
      {std::string("Denied"), -60005},
  };
  privileged_helper::AuthorizationForm form{};
  form[0] = 7;
  form[31] = 9;
  auto connection = connect();
  for (const auto& answer : answers) {
    service->answer = answer;
    EXPECT_EQ(connection.applyDisplayOverrides(Bytes(form.begin(), form.begin() + 3), form), answer);
    EXPECT_EQ(connection.removeColorSyncProfiles({"/a", "b c"}, form), answer);
    EXPECT_EQ(connection.resetDisplayConfiguration(2, form), answer);
  }

  ASSERT_EQ(service->calls.size(), 3 * answers.size());
  const Bytes formBytes(form.begin(), form.end());
  const RecordedCall& apply = service->calls[0];
  EXPECT_EQ(apply.method, "apply");
  EXPECT_EQ(apply.request, Bytes(form.begin(), form.begin() + 3));
  EXPECT_EQ(apply.authorization, formBytes);
  const RecordedCall& remove = service->calls[1];
  EXPECT_EQ(std::string(remove.request.begin(), remove.request.end()), R"(["/a","b c"])");
  const RecordedCall& reset = service->calls[2];
  EXPECT_EQ(reset.method, "reset");
  EXPECT_EQ(reset.clearNVRAM, 2);
  for (const auto& call : service->calls) {
    EXPECT_EQ(call.authority, admission->authorities.at(0));
  }
}

TEST_F(TransportTest, EmptyArgumentsArriveAsEmptyBytes) {
  auto connection = connect();
  connection.applyDisplayOverrides(Bytes(), privileged_helper::AuthorizationForm{});
  ASSERT_EQ(service->calls.size(), 1u);
  EXPECT_TRUE(service->calls[0].request.empty());
}

TEST_F(TransportTest, RequestsLargerThanTheSocketBuffersArriveWhole) {
  Bytes request(3 * 1024 * 1024);
  for (std::size_t index = 0; index < request.size(); ++index) request[index] = static_cast<std::uint8_t>(index * 7);
  auto connection = connect();
  connection.applyDisplayOverrides(request, privileged_helper::AuthorizationForm{});
  ASSERT_EQ(service->calls.size(), 1u);
  EXPECT_EQ(service->calls[0].request, request);
}

TEST_F(TransportTest, ReplyMessagesAreMadeValidUtf8) {
  using namespace std::string_literals;
  service->answer = {"bad \xff byte, nul \0 here"s, 0};
  EXPECT_EQ(connect().resetDisplayConfiguration(0).message, "bad \xEF\xBF\xBD byte, nul \xEF\xBF\xBD here");
}

TEST_F(TransportTest, ARefusedPeerIsClosedAndNeverCounted) {
  admission->admitting = false;
  EXPECT_THROW(connect().getVersion(), privileged_helper::ClientError);
  EXPECT_EQ(lifetime->connectionCount(), 0);
  EXPECT_TRUE(service->calls.empty());
}

TEST_F(TransportTest, EachConnectionIsUncountedOnceAndTheLastOneEndsTheProcess) {
  std::optional<privileged_helper::Client> first = connect();
  std::optional<privileged_helper::Client> second = connect();
  EXPECT_EQ(first->getVersion(), 6);
  EXPECT_EQ(second->getVersion(), 6);
  EXPECT_EQ(lifetime->connectionCount(), 2);

  first.reset();
  second.reset();
  EXPECT_EQ(exits->waitForExits(1), std::vector<int>{0});
  EXPECT_EQ(lifetime->connectionCount(), 0);
}

// The last counted connection closes while another peer is still being
// admitted: the idle exit waits for the admission. An admitted peer is then
// served and its departure ends the process; a refused one ends it at once.
TEST_F(TransportTest, AnIdleExitWaitsForAPeerInAdmission) {
  for (const bool admitted : {true, false}) {
    SCOPED_TRACE(admitted ? "admitted" : "refused");
    const std::size_t exitsBefore = exits->statuses().size();
    std::optional<privileged_helper::Client> first = connect();
    EXPECT_EQ(first->getVersion(), 6);
    const std::size_t admissionsBefore = admission->requirements.size();
    admission->admitting = admitted;
    admission->hold();
    std::optional<std::int64_t> secondVersion;
    std::thread second([&] {
      try {
        secondVersion = connect().getVersion();
      } catch (const privileged_helper::ClientError&) {
      }
    });
    admission->waitForAdmissions(admissionsBefore + 1);

    first.reset();
    test_support::waitUntil([&] { return lifetime->connectionCount() == 0; }, "the first connection's uncounting");
    EXPECT_EQ(exits->statuses().size(), exitsBefore);

    admission->release();
    second.join();
    EXPECT_EQ(secondVersion.has_value(), admitted);
    EXPECT_EQ(exits->waitForExits(exitsBefore + 1).size(), exitsBefore + 1);
    EXPECT_EQ(lifetime->connectionCount(), 0);
    admission->admitting = true;
  }
}

TEST_F(TransportTest, GenericBusToolsCanCallAndIntrospect) {
  const std::string address = "--address=unix:path=" + socketPath;
  const auto busctl = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"busctl", address});
    const test_support::Completed completed = test_support::runToEnd(arguments);
    EXPECT_EQ(completed.status, 0) << completed.errorOutput;
    return completed.output;
  };
  EXPECT_EQ(busctl({"call", "any.name", "/PrivilegedHelper", "org.corvantelisma.PrivilegedHelperProtocol", "GetVersion"}),
            "x 6\n");
  const std::string introspection = busctl({"introspect", "any.name", "/PrivilegedHelper"});
  for (const char* member : {".ApplyDisplayOverrides", ".GetExecutableIdentity", ".GetVersion",
                             ".RemoveColorSyncProfiles", ".ResetDisplayConfiguration"}) {
    EXPECT_NE(introspection.find(member), std::string::npos) << member;
  }
}

}  // namespace
