// The transport in one process: a listener on a socket in a scratch folder,
// the real delegate and lifetime, a recording service, the real client.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <privileged-helper/client.h>

#include "helper/privileged_helper_lifetime.h"
#include "helper/privileged_helper_listener_delegate.h"
#include "platform/ipc/descriptor_budget.h"
#include "platform/ipc/listening_socket.h"
#include "platform/ipc/service_listener.h"
#include "protocol/bus_names.h"
#include "protocol/interface_methods.h"
#include "protocol/message_size.h"
#include "protocol/platform_error.h"
#include "protocol/protocol_version.h"
#include "tests/support/child_process.h"
#include "tests/support/hang_bound.h"
#include "tests/support/raw_bus.h"
#include "tests/support/temporary_folder.h"

namespace {

using helper::AuthorizationServices;
using protocol::Bytes;
using protocol::ByteView;
using test_support::Answer;
using test_support::eventually;
using test_support::Frame;
using test_support::kHangBound;

// Authorization services that no test call reaches; only their identity matters.
class UnusedAuthority final : public AuthorizationServices {
 public:
  protocol::AuthorizationStatus createFromExternalForm(const helper::AuthorizationExternalForm&,
                                                       helper::AuthorizationRef*) override {
    return protocol::errAuthorizationInternal;
  }
  protocol::AuthorizationStatus copyRights(helper::AuthorizationRef, const char*, helper::AuthorizationEnvironment,
                                           std::uint32_t) override {
    return protocol::errAuthorizationInternal;
  }
  protocol::AuthorizationStatus free(helper::AuthorizationRef, std::uint32_t) override {
    return protocol::errAuthorizationInternal;
  }
  std::uint32_t subjectUserId() const override { return 0; }
};

// Admits the peers the test allows, without looking at any signature.
class ScriptedAdmission final : public platform::ipc::PeerAdmission {
 public:
  class Peer final : public platform::ipc::AdmittedPeer {
   public:
    std::optional<std::size_t> receive(int socketFd, std::span<std::byte> buffer) override {
      const ssize_t count = ::recv(socketFd, buffer.data(), buffer.size(), 0);
      if (count < 0) throw protocol::PlatformError::fromErrno("recv", errno);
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
  // Whether count admissions have begun within `bound`.
  bool waitForAdmissions(std::size_t count, std::chrono::milliseconds bound = kHangBound) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, bound, [&] { return requirements.size() >= count; });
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
  void getVersion(const helper::VersionReply& reply) override { reply(protocol::kProtocolVersion); }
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
    // Not a throwing wait: tests call it while threads of theirs still run.
    EXPECT_TRUE(changed_.wait_for(guard, kHangBound, [&] { return statuses_.size() >= count; }))
        << "no exit request number " << count << " within the hang bound";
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
    auto* listener =
        new platform::ipc::ServiceListener(platform::ipc::bindListeningSocket(socketPath), *admission, limits());
    listener->setDelegate(listenerDelegate());
    listener->setConnectionArrivals(lifetime.get());
    listener->setConnectionCodeSigningRequirement("the requirement");
    listener->activate();
  }
  virtual platform::ipc::ConnectionLimits limits() const { return {}; }
  virtual helper::ListenerDelegate* listenerDelegate() { return delegate.get(); }

  privileged_helper::Client connect() { return privileged_helper::Client::connectToSocket(socketPath); }

  // A connection that the bus library would not make: its bytes are the
  // test's. A read on it that waits longer than the hang bound fails.
  int connectRaw() {
    const int fd = test_support::connectToSocket(socketPath);
    const timeval bound{kHangBound.count(), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    return fd;
  }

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
    ASSERT_TRUE(admission->waitForAdmissions(admissionsBefore + 1));

    first.reset();
    EXPECT_TRUE(eventually([&] { return lifetime->connectionCount() == 0; }))
        << "the first connection was not uncounted within the hang bound";
    EXPECT_EQ(exits->statuses().size(), exitsBefore);

    admission->release();
    second.join();
    EXPECT_EQ(secondVersion.has_value(), admitted);
    EXPECT_EQ(exits->waitForExits(exitsBefore + 1).size(), exitsBefore + 1);
    EXPECT_EQ(lifetime->connectionCount(), 0);
    admission->admitting = true;
  }
}

// Each tool runs while admission is held for a moment, so that whatever it
// sends before its authentication is answered is queued when admission ends,
// as with the real admission, which takes that long.
TEST_F(TransportTest, GenericBusToolsCanCallAndIntrospect) {
  const std::string address = "--address=unix:path=" + socketPath;
  const auto run = [&](const std::vector<std::string>& command) {
    const std::size_t admissionsBefore = admission->requirements.size();
    admission->hold();
    test_support::Completed completed{};
    std::thread tool([&] { completed = test_support::runToEnd(command); });
    EXPECT_TRUE(admission->waitForAdmissions(admissionsBefore + 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    admission->release();
    tool.join();
    EXPECT_EQ(completed.status, 0) << command.at(0) << ": " << completed.errorOutput;
    return completed.output;
  };
  EXPECT_EQ(run({"busctl", address, "call", "any.name", "/PrivilegedHelper", "org.corvantelisma.PrivilegedHelperProtocol",
                 "GetVersion"}),
            "x 6\n");
  const std::string introspection = run({"busctl", address, "introspect", "any.name", "/PrivilegedHelper"});
  for (const char* member : {".ApplyDisplayOverrides", ".GetExecutableIdentity", ".GetVersion",
                             ".RemoveColorSyncProfiles", ".ResetDisplayConfiguration"}) {
    EXPECT_NE(introspection.find(member), std::string::npos) << member;
  }
  // The two other client libraries, each with its own way through the
  // authentication.
  EXPECT_EQ(run({"gdbus", "call", "--address", "unix:path=" + socketPath, "--dest", "any.name", "--object-path",
                 "/PrivilegedHelper", "--method", "org.corvantelisma.PrivilegedHelperProtocol.GetVersion"}),
            "(int64 6,)\n");
  const std::string sent = run({"dbus-send", "--peer=unix:path=" + socketPath, "--print-reply", "/PrivilegedHelper",
                                "org.corvantelisma.PrivilegedHelperProtocol.GetVersion"});
  EXPECT_NE(sent.find("int64 6\n"), std::string::npos) << sent;
}

Frame textFrame(const std::string& text) { return Frame(text.begin(), text.end()); }

Frame resetCall() {
  return test_support::methodCall(
      {protocol::kObjectPath, protocol::kInterfaceName, "ResetDisplayConfiguration", "yay", 2},
      test_support::resetCallBody(1));
}

// What a peer writes while it is still in admission, and how the helper
// answers once admission has ended.
struct EarlyBytes {
  const char* name;
  std::string early;
  std::vector<Answer> answerLines;  // the authentication answers, a line each
  bool served;                      // a call sent after them is run and answered
};

// The interface element named interfaceName in an introspection document,
// without comments and without the white space between its tags.
std::string interfaceElement(const std::string& document, const std::string& interfaceName) {
  const std::string uncommented = std::regex_replace(document, std::regex("<!--[^]*?-->"), "");
  const std::size_t start = uncommented.find("<interface name=\"" + interfaceName + "\">");
  const std::size_t end = uncommented.find("</interface>", start);
  if (start == std::string::npos || end == std::string::npos) return "";
  const std::string element = uncommented.substr(start, end + std::strlen("</interface>") - start);
  return std::regex_replace(element, std::regex(">\\s+<"), "><");
}

std::string introspect(const std::string& socketPath) {
  sd_bus* bus = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const char* document = "";
  if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, ("unix:path=" + socketPath).c_str()) < 0 ||
      sd_bus_start(bus) < 0 ||
      sd_bus_call_method(bus, nullptr, protocol::kObjectPath, "org.freedesktop.DBus.Introspectable", "Introspect",
                         &error, &reply, "") < 0 ||
      sd_bus_message_read(reply, "s", &document) < 0) {
    ADD_FAILURE() << "no introspection: " << (error.message != nullptr ? error.message : "");
  }
  const std::string text = document;
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(bus);
  return text;
}

std::string interfaceDescription() {
  std::ifstream file(INTERFACE_DESCRIPTION_FILE);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Each method of an interface element as "Name(arguments)results", in order.
std::vector<std::string> methodSignatures(const std::string& element) {
  std::vector<std::string> methods;
  const std::regex method("<method name=\"(\\w+)\">(.*?)</method>");
  const std::regex argument("<arg type=\"([^\"]+)\" name=\"\\w+\" direction=\"(in|out)\"/>");
  for (auto found = std::sregex_iterator(element.begin(), element.end(), method); found != std::sregex_iterator();
       ++found) {
    std::string arguments;
    std::string results;
    const std::string body = (*found)[2];
    for (auto arg = std::sregex_iterator(body.begin(), body.end(), argument); arg != std::sregex_iterator(); ++arg) {
      ((*arg)[2] == "in" ? arguments : results) += (*arg)[1];
    }
    methods.push_back((*found)[1].str() + "(" + arguments + ")" + results);
  }
  return methods;
}

// The helper's vtable and the client's calls take the methods from
// protocol/interface_methods.h; the description says the same.
TEST(InterfaceDescription, DescribesTheContractsMethodsAndSignatures) {
  std::vector<std::string> contract;
  for (const protocol::InterfaceMethod& method : protocol::kInterfaceMethods) {
    contract.push_back(std::string(method.name) + "(" + method.arguments + ")" + method.results);
  }
  EXPECT_EQ(methodSignatures(interfaceElement(interfaceDescription(), protocol::kInterfaceName)), contract);
}

// The interface description that the package installs for developers
// (/usr/share/dbus-1/interfaces) is what the helper serves.
TEST_F(TransportTest, ServesTheInterfaceThatItsInstalledDescriptionDescribes) {
  const std::string description = interfaceDescription();
  const std::string served = interfaceElement(introspect(socketPath), protocol::kInterfaceName);
  ASSERT_NE(served, "");
  EXPECT_EQ(interfaceElement(description, protocol::kInterfaceName), served);
}

TEST_F(TransportTest, APeerThatSendsACallBeforeItsAuthenticationIsAnsweredIsRefusedAndNothingRuns) {
  const std::string nul(1, '\0');
  const Frame call = resetCall();
  const std::vector<EarlyBytes> cases = {
      // The bus library's client sends its whole side at once, BEGIN included.
      {"pipelined up to BEGIN", nul + "AUTH EXTERNAL 30\r\nNEGOTIATE_UNIX_FD\r\nBEGIN\r\n",
       {Answer::methodReturn, Answer::rejected}, true},
      {"identity sent as DATA", nul + "AUTH EXTERNAL\r\nDATA\r\nBEGIN\r\n", {Answer::methodReturn, Answer::methodReturn},
       true},
      {"AUTH only", nul + "AUTH EXTERNAL 30\r\n", {Answer::methodReturn}, true},
      {"nothing at all", "", {}, true},
      {"a call after BEGIN", nul + "AUTH EXTERNAL 30\r\nBEGIN\r\n" + std::string(call.begin(), call.end()), {}, false},
      {"a line outside the exchange", nul + "AUTH EXTERNAL 30\r\nSTARTTLS\r\n", {}, false},
      {"BEGIN refused, then a call", nul + "BEGIN\r\n" + std::string(call.begin(), call.end()), {}, false},
  };
  for (const EarlyBytes& early : cases) {
    SCOPED_TRACE(early.name);
    const std::size_t admissionsBefore = admission->requirements.size();
    const std::size_t callsBefore = service->calls.size();
    admission->hold();
    const int fd = connectRaw();
    test_support::sendBytes(fd, textFrame(early.early));
    ASSERT_TRUE(admission->waitForAdmissions(admissionsBefore + 1));
    admission->release();

    if (!early.served) {
      EXPECT_EQ(test_support::readAuthenticationAnswer(fd), Answer::closed);
      EXPECT_EQ(service->calls.size(), callsBefore) << "the early call ran";
      // The close reaches the peer before the connection's thread uncounts it.
      EXPECT_TRUE(eventually([&] { return lifetime->connectionCount() == 0; })) << "a refused peer stayed counted";
      ::close(fd);
      continue;
    }
    for (const Answer answer : early.answerLines) EXPECT_EQ(test_support::readAuthenticationAnswer(fd), answer);
    if (early.early.empty()) {
      test_support::sendBytes(fd, textFrame(nul + "AUTH EXTERNAL 30\r\n"));
      EXPECT_EQ(test_support::readAuthenticationAnswer(fd), Answer::methodReturn);
    }
    if (early.early.find("BEGIN") == std::string::npos) test_support::sendBytes(fd, textFrame("BEGIN\r\n"));
    test_support::sendBytes(fd, call);
    EXPECT_EQ(test_support::readAnswer(fd), Answer::methodReturn);
    ASSERT_EQ(service->calls.size(), callsBefore + 1);
    EXPECT_EQ(service->calls.back().clearNVRAM, 1);
    ::close(fd);
  }
}

// The authentication that precedes a call of the given body size, and the
// call, as one frame.
Frame requestCallOfSize(std::size_t requestSize) {
  test_support::Marshaller body;
  body.byteArray(Frame(requestSize, '['));
  body.byteArray(Frame(32, 0));
  return test_support::methodCall({protocol::kObjectPath, protocol::kInterfaceName, "ApplyDisplayOverrides", "ayay", 1},
                                  body.bytes);
}

TEST_F(TransportTest, AMessageUpToTheLimitIsServedAndALargerOneIsRefusedAtItsHeader) {
  const std::size_t atTheLimit = protocol::kMaximumMessageSize - requestCallOfSize(0).size();
  ASSERT_EQ(requestCallOfSize(atTheLimit).size(), protocol::kMaximumMessageSize);
  const int served = connectRaw();
  test_support::authenticate(served);
  test_support::sendBytes(served, requestCallOfSize(atTheLimit));
  EXPECT_EQ(test_support::readAnswer(served), Answer::methodReturn);
  ASSERT_EQ(service->calls.size(), 1u);
  EXPECT_EQ(service->calls[0].request.size(), atTheLimit);
  ::close(served);

  // Only the header is sent: the helper must refuse without waiting for the rest.
  const Frame larger = requestCallOfSize(atTheLimit + 1);
  ASSERT_GT(larger.size(), protocol::kMaximumMessageSize);
  const int refused = connectRaw();
  test_support::authenticate(refused);
  test_support::sendBytes(refused, Frame(larger.begin(), larger.begin() + 16));
  EXPECT_EQ(test_support::readAnswer(refused), Answer::closed);
  EXPECT_EQ(service->calls.size(), 1u);
  ::close(refused);
}

// The client library knows the helper's bound: a call up to it is sent and
// served, a larger one is refused before anything is sent, with an error that
// names the bound and the size of the whole message, and the connection
// still serves. The test's own encoder finds the boundary.
TEST_F(TransportTest, TheClientSendsACallUpToTheLimitAndRefusesALargerOneItself) {
  const std::size_t atTheLimit = protocol::kMaximumMessageSize - requestCallOfSize(0).size();
  privileged_helper::Client connection = connect();
  connection.applyDisplayOverrides(Bytes(atTheLimit, '['), privileged_helper::AuthorizationForm{});
  ASSERT_EQ(service->calls.size(), 1u);
  EXPECT_EQ(service->calls[0].request.size(), atTheLimit);

  constexpr std::size_t kFarPast = 64 * 1024 * 1024;  // also past the bus's limit on one array
  const std::size_t bodyOfNoRequest = 4 + 4 + 32;
  const std::vector<std::pair<std::size_t, std::size_t>> refusals = {
      {atTheLimit + 1, requestCallOfSize(atTheLimit + 1).size()},
      {kFarPast, requestCallOfSize(0).size() - bodyOfNoRequest + 4 + kFarPast + 4 + 32},
  };
  for (const auto& [requestSize, messageSize] : refusals) {
    SCOPED_TRACE(requestSize);
    try {
      connection.applyDisplayOverrides(Bytes(requestSize, '['), privileged_helper::AuthorizationForm{});
      ADD_FAILURE() << "sent";
    } catch (const std::length_error& error) {
      EXPECT_STREQ(error.what(), ("The request is too large for the helper: the call ApplyDisplayOverrides would be a "
                                  "message of " +
                                  std::to_string(messageSize) +
                                  " bytes, and the helper takes at most 4194304 bytes (4 MiB)")
                                     .c_str());
    }
  }
  EXPECT_EQ(connection.getVersion(), protocol::kProtocolVersion);
  EXPECT_EQ(service->calls.size(), 1u);
}

// A delegate that configures every connection as the real one does, and then
// declines it.
class DecliningDelegate final : public helper::ListenerDelegate {
 public:
  explicit DecliningDelegate(std::shared_ptr<helper::PrivilegedHelperProtocol> service) : service_(std::move(service)) {}
  bool shouldAcceptNewConnection(helper::IncomingConnection& connection) override {
    connection.setInvalidationHandler([this] { ++invalidations; });
    connection.setExportedObject(service_);
    connection.activate();
    return false;
  }
  std::atomic<int> invalidations{0};

 private:
  std::shared_ptr<helper::PrivilegedHelperProtocol> service_;
};

class DecliningTransportTest : public TransportTest {
 protected:
  helper::ListenerDelegate* listenerDelegate() override { return declining.get(); }
  std::shared_ptr<DecliningDelegate> declining = [this] {
    auto made = std::make_shared<DecliningDelegate>(service);
    keptForFinishingThreads().push_back(made);
    return made;
  }();
};

TEST_F(DecliningTransportTest, AConnectionTheDelegateDeclinesIsClosedWithoutServingIt) {
  EXPECT_THROW(connect().getVersion(), privileged_helper::ClientError);
  EXPECT_TRUE(service->calls.empty());
  EXPECT_TRUE(eventually([&] { return declining->invalidations.load() != 0; }))
      << "the declined connection was not invalidated within the hang bound";
  EXPECT_EQ(declining->invalidations.load(), 1);
}

class ShortDeadlineTransportTest : public TransportTest {
 protected:
  platform::ipc::ConnectionLimits limits() const override {
    platform::ipc::ConnectionLimits shortDeadline;
    shortDeadline.admissionDeadline = std::chrono::milliseconds(200);
    return shortDeadline;
  }
};

// The last counted connection closes while another peer's admission hangs:
// at the deadline that peer is refused and the idle exit is taken, without
// waiting for admission. What admission decides afterwards changes nothing.
TEST_F(ShortDeadlineTransportTest, APeerStillInAdmissionAtTheDeadlineIsRefusedAndHoldsOffNoExit) {
  std::optional<privileged_helper::Client> first = connect();
  EXPECT_EQ(first->getVersion(), 6);
  admission->hold();
  std::atomic<bool> secondRefused{false};
  std::thread second([&] {
    try {
      connect().getVersion();
    } catch (const privileged_helper::ClientError&) {
      secondRefused = true;
    }
  });
  ASSERT_TRUE(admission->waitForAdmissions(2));
  first.reset();

  EXPECT_EQ(exits->waitForExits(1), std::vector<int>{0});
  second.join();
  EXPECT_TRUE(secondRefused);
  admission->release();
  EXPECT_EQ(lifetime->connectionCount(), 0);
  EXPECT_EQ(exits->statuses().size(), 1u);
}

struct LimitCase {
  const char* name;
  std::size_t connectionsPerUser;
  std::size_t connections;
};

class ConnectionLimitTest : public TransportTest, public ::testing::WithParamInterface<LimitCase> {
 protected:
  platform::ipc::ConnectionLimits limits() const override {
    platform::ipc::ConnectionLimits tight;
    tight.connectionsPerUser = GetParam().connectionsPerUser;
    tight.connections = GetParam().connections;
    return tight;
  }
};

// Every test connection is of the same user, so both limits show alike.
TEST_P(ConnectionLimitTest, AConnectionBeyondTheLimitIsClosedAndThePlaceComesFreeWhenOneCloses) {
  std::optional<privileged_helper::Client> first = connect();
  privileged_helper::Client second = connect();
  EXPECT_EQ(first->getVersion(), 6);
  EXPECT_EQ(second.getVersion(), 6);
  EXPECT_THROW(connect().getVersion(), privileged_helper::ClientError);
  EXPECT_EQ(lifetime->connectionCount(), 2);

  // Its place comes free once the closed connection's thread has ended.
  first.reset();
  EXPECT_TRUE(eventually([&] {
    try {
      return connect().getVersion() == 6;
    } catch (const privileged_helper::ClientError&) {
      return false;
    }
  })) << "no connection was answered within the hang bound after the first one closed";
  EXPECT_EQ(second.getVersion(), 6);
}

INSTANTIATE_TEST_SUITE_P(Limits, ConnectionLimitTest,
                         ::testing::Values(LimitCase{"PerUser", 2, 10}, LimitCase{"Total", 10, 2}),
                         [](const auto& instance) { return std::string(instance.param.name); });

class TwoAdmissionsTransportTest : public TransportTest {
 protected:
  platform::ipc::ConnectionLimits limits() const override {
    platform::ipc::ConnectionLimits two;
    two.admissions = 2;
    return two;
  }
};

TEST_F(TwoAdmissionsTransportTest, PeersBeyondTheAdmissionLimitWaitUntilAnAdmissionEnds) {
  admission->hold();
  std::vector<std::thread> clients;
  std::atomic<int> served{0};
  for (int index = 0; index < 3; ++index) {
    clients.emplace_back([&] {
      try {
        if (connect().getVersion() == 6) ++served;
      } catch (const privileged_helper::ClientError&) {
      }
    });
  }
  ASSERT_TRUE(admission->waitForAdmissions(2));
  EXPECT_FALSE(admission->waitForAdmissions(3, std::chrono::milliseconds(300))) << "a third admission began";
  admission->release();
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(served, 3);
  EXPECT_EQ(admission->requirements.size(), 3u);
}

class FairAdmissionTransportTest : public TransportTest {
 protected:
  platform::ipc::ConnectionLimits limits() const override {
    platform::ipc::ConnectionLimits fair;
    fair.admissions = 2;
    fair.admissionsPerUser = 1;
    return fair;
  }
};

// A process of user 65534 that connects `count` times and then waits to be
// killed; it exits 1 if it cannot reach the socket.
pid_t connectAsStranger(const std::string& socketPath, int count) {
  const pid_t stranger = ::fork();
  if (stranger == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    for (int index = 0; index < count; ++index) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(1);
    }
    ::pause();
    ::_exit(0);
  }
  return stranger;
}

// One user's connections take turns with another's: while six of a stranger
// wait for admission, one at a time, a connection of another user starts
// its admission at once, and every connection is admitted in the end.
TEST_F(FairAdmissionTransportTest, AnotherUsersConnectionIsAdmittedWhileOneUsersConnectionsWait) {
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
  std::filesystem::permissions(std::filesystem::path(socketPath).parent_path(), std::filesystem::perms(0711));
  admission->hold();
  const pid_t stranger = connectAsStranger(socketPath, 6);
  ASSERT_TRUE(admission->waitForAdmissions(1)) << "the stranger's first admission did not begin";
  EXPECT_FALSE(admission->waitForAdmissions(2, std::chrono::milliseconds(300)))
      << "a second admission of the same user began";

  std::optional<std::int64_t> version;
  std::thread own([&] {
    try {
      version = connect().getVersion();
    } catch (const privileged_helper::ClientError&) {
    }
  });
  EXPECT_TRUE(admission->waitForAdmissions(2, std::chrono::seconds(5)))
      << "the other user's admission waited behind the stranger's connections";
  admission->release();
  own.join();
  EXPECT_EQ(version, 6);
  EXPECT_TRUE(admission->waitForAdmissions(7)) << "not every waiting connection was admitted";
  ::kill(stranger, SIGKILL);
  int status = 0;
  ::waitpid(stranger, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status)) << "the stranger could not connect (exit status " << WEXITSTATUS(status) << ")";
}

// The listener's thread for a connection cannot be started: that connection
// is closed and the helper goes on. Run alone in a process of its own, whose
// address space is then limited below what a thread's stack needs.
TEST(ServiceListenerDeathTest, AConnectionWhoseThreadCannotStartIsClosedAndTheHelperGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' shadow memory does not live under an address-space limit";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        char pattern[] = "/tmp/transport-test.XXXXXX";
        const std::string folder = ::mkdtemp(pattern);
        const std::string socketPath = folder + "/helper.sock";
        const auto lifetime = std::make_shared<helper::PrivilegedHelperLifetime>([](int) {});
        const auto delegate =
            std::make_shared<helper::PrivilegedHelperListenerDelegate>(lifetime, std::make_shared<RecordingService>());
        ScriptedAdmission scripted;
        platform::ipc::ServiceListener listener(platform::ipc::bindListeningSocket(socketPath), scripted);
        listener.setDelegate(delegate.get());
        listener.setConnectionCodeSigningRequirement("the requirement");
        listener.activate();

        rlimit unlimited{};
        ::getrlimit(RLIMIT_AS, &unlimited);
        std::ifstream status("/proc/self/status");
        long sizeKiB = 0;
        for (std::string line; std::getline(status, line);) {
          if (line.rfind("VmSize:", 0) == 0) sizeKiB = std::stol(line.substr(7));
        }
        rlimit tight = unlimited;
        tight.rlim_cur = static_cast<rlim_t>(sizeKiB + 4096) * 1024;
        ::setrlimit(RLIMIT_AS, &tight);
        bool refused = false;
        try {
          privileged_helper::Client::connectToSocket(socketPath).getVersion();
        } catch (const privileged_helper::ClientError&) {
          refused = true;
        }
        ::setrlimit(RLIMIT_AS, &unlimited);
        const bool servedAfterwards = privileged_helper::Client::connectToSocket(socketPath).getVersion() == 6;
        std::filesystem::remove_all(folder);
        std::_Exit(refused && servedAfterwards ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// Answers a changing call only if it could open the descriptors that the
// listener keeps free for operations.
class DescriptorHungryService final : public helper::PrivilegedHelperProtocol {
 public:
  void getVersion(const helper::VersionReply& reply) override { reply(protocol::kProtocolVersion); }
  void getExecutableIdentity(const helper::IdentityReply& reply) override { reply(Bytes(32, 0)); }
  void applyDisplayOverrides(ByteView, ByteView, AuthorizationServices&, const helper::OperationReply& reply) override {
    reply("not offered", 0);
  }
  void removeColorSyncProfiles(ByteView, ByteView, AuthorizationServices&, const helper::OperationReply& reply) override {
    reply("not offered", 0);
  }
  void resetDisplayConfiguration(std::uint8_t, ByteView, AuthorizationServices&,
                                 const helper::OperationReply& reply) override {
    std::vector<int> opened;
    for (std::size_t index = 0; index < platform::ipc::kDescriptorsForOperations; ++index) {
      const int descriptor = ::dup(0);
      if (descriptor < 0) break;
      opened.push_back(descriptor);
    }
    for (const int descriptor : opened) ::close(descriptor);
    if (opened.size() < platform::ipc::kDescriptorsForOperations) {
      reply("opened only " + std::to_string(opened.size()) + " descriptors", 0);
    } else {
      reply(std::nullopt, 0);
    }
  }
};

// Thirty strangers whose admission does not end, against a listener under a
// limit of 64 descriptors, while an admitted client makes a change: the
// strangers beyond what the descriptors allow are refused, and the change
// gets the descriptors it needs. Run alone in a process of its own, whose
// descriptor limit is then lowered; the strangers' ends are in a child.
TEST(ServiceListenerDeathTest, StrangersInAdmissionLeaveAnAdmittedClientTheDescriptorsItsChangeNeeds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        rlimit tight{};
        tight.rlim_cur = tight.rlim_max = 64;
        ::setrlimit(RLIMIT_NOFILE, &tight);
        char pattern[] = "/tmp/transport-test.XXXXXX";
        const std::string folder = ::mkdtemp(pattern);
        const std::string socketPath = folder + "/helper.sock";
        const auto lifetime = std::make_shared<helper::PrivilegedHelperLifetime>([](int) {});
        const auto delegate = std::make_shared<helper::PrivilegedHelperListenerDelegate>(
            lifetime, std::make_shared<DescriptorHungryService>());
        ScriptedAdmission scripted;
        platform::ipc::ServiceListener listener(platform::ipc::bindListeningSocket(socketPath), scripted);
        listener.setDelegate(delegate.get());
        listener.setConnectionCodeSigningRequirement("the requirement");
        listener.activate();

        privileged_helper::Client admitted = privileged_helper::Client::connectToSocket(socketPath);
        admitted.getVersion();
        scripted.hold();
        const pid_t strangers = ::fork();
        if (strangers == 0) {
          for (int index = 0; index < 30; ++index) test_support::connectToSocket(socketPath);
          ::pause();
        }
        if (!scripted.waitForAdmissions(2)) {
          std::fprintf(stderr, "no second admission began within the hang bound\n");
          std::_Exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the listener takes whom it will take
        const privileged_helper::OperationOutcome outcome = admitted.resetDisplayConfiguration(1);
        ::kill(strangers, SIGKILL);
        std::filesystem::remove_all(folder);
        if (outcome.message) std::fprintf(stderr, "%s\n", outcome.message->c_str());
        std::_Exit(outcome.message ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

// accept() fails in a way that does not pass (the socket does not listen):
// the report names the logical site, and the process ends.
TEST(ServiceListenerDeathTest, ALastingAcceptFailureEndsTheProcessWithTheFatalReport) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        helper::FileDescriptor notListening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ScriptedAdmission scripted;
        platform::ipc::ServiceListener listener(std::move(notListening), scripted);
        listener.activate();
        ::pause();
      },
      "^PrivilegedHelperProtocol:214: Fatal error: Unable to accept connections: Invalid argument\n$");
}

}  // namespace
