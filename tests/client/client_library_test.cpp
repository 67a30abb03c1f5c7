// The client library against a fake helper on a socket in a scratch folder:
// how each way of getting no answer is reported, and what the typed calls
// put on the wire.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <privileged-helper/authorization_status.h>
#include <privileged-helper/client.h>

#include "protocol/display_override_request.h"
#include "tests/client/fake_helper.h"
#include "tests/support/hang_bound.h"
#include "tests/support/temporary_folder.h"

namespace client_test {
namespace {

using privileged_helper::Client;
using privileged_helper::ClientError;
using Reason = ClientError::Reason;
using Behaviour = FakeHelper::Behaviour;

class ClientLibraryTest : public ::testing::Test {
 protected:
  test_support::TemporaryFolder folder;
  const std::string socketPath = folder / "helper.sock";
};

// What stands at the socket's path.
enum class Listener { nothing, boundButNotListening, refusing, closingOnCall, answeringWithAnError };

struct NoAnswerCase {
  const char* name;
  Listener listener;
  Reason reason;
  int errorNumber;  // -1: any
};

class NoAnswerTest : public ClientLibraryTest, public ::testing::WithParamInterface<NoAnswerCase> {};

TEST_P(NoAnswerTest, IsReportedWithItsReason) {
  const NoAnswerCase& parameters = GetParam();
  std::optional<FakeHelper> helper;
  int bound = -1;
  FakeHelper::Script script;
  script.errorName = "org.example.Error.Broken";
  script.errorMessage = "broken on purpose";
  switch (parameters.listener) {
    case Listener::nothing:
      break;
    case Listener::boundButNotListening: {
      bound = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
      ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      break;
    }
    case Listener::refusing:
      helper.emplace(socketPath, Behaviour::refuse);
      break;
    case Listener::closingOnCall:
      helper.emplace(socketPath, Behaviour::closeOnCall);
      break;
    case Listener::answeringWithAnError:
      helper.emplace(socketPath, Behaviour::answer, script);
      break;
  }
  try {
    Client connection = Client::connectToSocket(socketPath);
    connection.getVersion();
    ADD_FAILURE() << "answered";
  } catch (const ClientError& error) {
    EXPECT_EQ(error.reason(), parameters.reason) << error.what();
    if (parameters.errorNumber >= 0) {
      EXPECT_EQ(error.errorNumber(), parameters.errorNumber) << error.what();
    }
    if (parameters.listener == Listener::answeringWithAnError) {
      EXPECT_STREQ(error.what(), "The helper did not answer GetVersion: broken on purpose");
    }
  }
  if (bound >= 0) ::close(bound);
}

INSTANTIATE_TEST_SUITE_P(
    Client, NoAnswerTest,
    ::testing::Values(NoAnswerCase{"NothingAtThePath", Listener::nothing, Reason::unreachable, ENOENT},
                      NoAnswerCase{"NobodyListens", Listener::boundButNotListening, Reason::unreachable, ECONNREFUSED},
                      NoAnswerCase{"ClosedBeforeAccepting", Listener::refusing, Reason::refused, -1},
                      NoAnswerCase{"ClosedWhileCalled", Listener::closingOnCall, Reason::disconnected, -1},
                      NoAnswerCase{"AnErrorAnswer", Listener::answeringWithAnError, Reason::failed, -1}),
    [](const auto& instance) { return std::string(instance.param.name); });

// The library's own request records reach the helper as the helper reads them.
TEST_F(ClientLibraryTest, TheOverrideRequestArrivesAsTheHelperDecodesIt) {
  FakeHelper::Script script;
  script.message = "refused";
  script.status = -60005;
  FakeHelper helper(socketPath, Behaviour::answer, script);
  privileged_helper::DisplayOverrideRequest request;
  request.changes.push_back({0x10ac, -7, privileged_helper::Bytes{0x00, 0xff, '<', '"'}});
  request.changes.push_back({1, 0x7fffffffffffffff, std::nullopt});
  request.enableDisplayResolution = true;
  privileged_helper::AuthorizationForm form{};
  form[0] = 1;
  form[31] = 0xfe;

  Client connection = Client::connectToSocket(socketPath);
  EXPECT_EQ(connection.applyDisplayOverrides(request, form), (privileged_helper::OperationOutcome{"refused", -60005}));

  const auto calls = helper.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "ApplyDisplayOverrides");
  EXPECT_EQ(calls[0].authorization, std::vector<std::uint8_t>(form.begin(), form.end()));
  const protocol::PrivilegedDisplayOverrideRequest decoded = protocol::decodeDisplayOverrideRequest(calls[0].request);
  ASSERT_EQ(decoded.changes.size(), 2u);
  EXPECT_EQ(decoded.changes[0].vendorID, 0x10ac);
  EXPECT_EQ(decoded.changes[0].productID, -7);
  EXPECT_EQ(decoded.changes[0].propertyListData, request.changes[0].propertyListData);
  EXPECT_EQ(decoded.changes[1].vendorID, 1);
  EXPECT_EQ(decoded.changes[1].productID, 0x7fffffffffffffff);
  EXPECT_FALSE(decoded.changes[1].propertyListData.has_value());
  EXPECT_TRUE(decoded.enableDisplayResolution);
}

// JSON carries text: a path that is not UTF-8 could only arrive changed, so
// it is refused before anything is sent, and the connection stays usable.
TEST_F(ClientLibraryTest, AProfilePathThatIsNotUtf8IsRefusedBeforeSending) {
  FakeHelper helper(socketPath, Behaviour::answer);
  Client connection = Client::connectToSocket(socketPath);
  EXPECT_THROW(connection.removeColorSyncProfiles({"/Library/ColorSync/Profiles/a.icc", "/b\xff.icc"}),
               std::invalid_argument);
  EXPECT_TRUE(helper.calls().empty());
  EXPECT_TRUE(connection.removeColorSyncProfiles({"/Library/ColorSync/Profiles/\xc3\xa9.icc"}).succeeded());
  const auto calls = helper.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(std::string(calls[0].request.begin(), calls[0].request.end()),
            "[\"/Library/ColorSync/Profiles/\xc3\xa9.icc\"]");
}

// A call waiting for a dialog that nobody answers ends when another thread
// cancels it, and the helper sees its caller go (so it withdraws the
// dialog); every later call of that client is canceled too, and a canceller
// outliving its client does nothing.
TEST_F(ClientLibraryTest, ACancelFromAnotherThreadEndsTheWaitingCall) {
  FakeHelper helper(socketPath, Behaviour::neverAnswerChanges);
  std::optional<Client> connection = Client::connectToSocket(socketPath);
  const privileged_helper::CallCanceller canceller = connection->canceller();
  std::thread person([&] {
    test_support::waitUntil([&] { return helper.calls().size() == 1; }, "the reset to arrive");
    canceller.cancel();
  });
  try {
    connection->resetDisplayConfiguration(0);
    ADD_FAILURE() << "answered";
  } catch (const ClientError& error) {
    EXPECT_EQ(error.reason(), Reason::canceled) << error.what();
    EXPECT_EQ(error.errorNumber(), ECANCELED);
    EXPECT_STREQ(error.what(), "The call ResetDisplayConfiguration was canceled");
  }
  person.join();
  test_support::waitUntil([&] { return helper.peerLeft(); }, "the helper to see its caller go");
  try {
    connection->getVersion();
    ADD_FAILURE() << "answered after the cancel";
  } catch (const ClientError& error) {
    EXPECT_EQ(error.reason(), Reason::canceled) << error.what();
  }
  connection.reset();
  canceller.cancel();
}

// A changing call bounded by its timeout fails with ETIMEDOUT, and the
// connection is closed, so that the helper withdraws the dialog.
TEST_F(ClientLibraryTest, AChangingCallEndsAtItsTimeoutAndClosesTheConnection) {
  FakeHelper helper(socketPath, Behaviour::neverAnswerChanges);
  Client connection = Client::connectToSocket(socketPath);
  connection.setChangingCallTimeout(std::chrono::milliseconds(100));
  EXPECT_EQ(connection.getVersion(), 6) << "the version call is not a changing one";
  try {
    connection.removeColorSyncProfiles({"/Library/ColorSync/Profiles/a.icc"});
    ADD_FAILURE() << "answered";
  } catch (const ClientError& error) {
    EXPECT_EQ(error.reason(), Reason::failed) << error.what();
    EXPECT_EQ(error.errorNumber(), ETIMEDOUT) << error.what();
  }
  test_support::waitUntil([&] { return helper.peerLeft(); }, "the helper to see its caller go");
}

// An application words a refusal as the helper does, also for a status
// that has no text of its own.
TEST(AuthorizationStatusText, IsTheHelpersTextForEachStatus) {
  const std::pair<std::int32_t, const char*> cases[] = {
      {privileged_helper::kAuthorizationDenied, "The system did not grant the administrator authorization."},
      {privileged_helper::kAuthorizationCanceled, "The administrator authorization was canceled."},
      {privileged_helper::kAuthorizationInteractionNotAllowed,
       "The administrator authorization needs a password, but no one could be asked for it."},
      {privileged_helper::kAuthorizationUnavailable, "The authorization services failed to reach a decision."},
      {-1, "Administrator authorization was denied (-1)."},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(privileged_helper::authorizationStatusText(status), text);
}

// A listening socket at the path whose backlog is full: its one place is
// taken by a connection that is never accepted.
class FullBacklog {
 public:
  explicit FullBacklog(const std::string& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    const auto* generic = reinterpret_cast<const sockaddr*>(&address);
    if (::bind(listener_, generic, sizeof address) != 0 || ::listen(listener_, 0) != 0 ||
        ::connect(waiting_, generic, sizeof address) != 0) {
      throw std::runtime_error(std::string("cannot fill a backlog: ") + std::strerror(errno));
    }
  }
  ~FullBacklog() {
    ::close(listener_);
    ::close(waiting_);
  }
  FullBacklog(const FullBacklog&) = delete;
  FullBacklog& operator=(const FullBacklog&) = delete;

 private:
  int listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int waiting_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
};

// A connect that a full backlog refuses (EAGAIN) is tried again for a short
// time: a place that opens meanwhile is taken (here a helper that answers
// takes the path's place), and one that does not is reported as
// unreachable, with the reason, after that time.
TEST_F(ClientLibraryTest, AConnectRefusedByAFullBacklogIsTriedAgainForAShortTime) {
  const FullBacklog full(socketPath);
  const std::string nextPath = folder / "next.sock";
  std::optional<FakeHelper> helper;
  std::thread placeOpens([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    helper.emplace(nextPath, Behaviour::answer);
    ::rename(nextPath.c_str(), socketPath.c_str());  // no moment without a socket at the path
  });
  std::optional<std::int64_t> version;
  try {
    version = Client::connectToSocket(socketPath).getVersion();
  } catch (const ClientError& error) {
    ADD_FAILURE() << error.what();
  }
  placeOpens.join();
  EXPECT_EQ(version, 6);

  const std::string stayingPath = folder / "full.sock";
  const FullBacklog stays(stayingPath);
  const auto start = std::chrono::steady_clock::now();
  try {
    Client::connectToSocket(stayingPath);
    ADD_FAILURE() << "connected";
  } catch (const ClientError& error) {
    EXPECT_EQ(error.reason(), Reason::unreachable) << error.what();
    EXPECT_EQ(error.errorNumber(), EAGAIN) << error.what();
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "gave up before the bound";
}

}  // namespace
}  // namespace client_test
