/*
 * Checks how the listener delegate sets up incoming connections and when the lifetime it shares
 * with them asks for the exit. The delegate configures a recording connection, and a test then
 * runs the stored invalidation handler to play a disconnect. The exit is a callback that appends
 * its status to exitStatuses, so a test can see whether it came, and with which value, while the
 * process goes on.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "helper/privileged_helper_lifetime.h"
#include "helper/privileged_helper_listener_delegate.h"

namespace helper {
namespace {

// Records how the delegate configures a connection, in order.
class RecordingConnection final : public IncomingConnection {
 public:
  void setInvalidationHandler(InvalidationHandler handler) override {
    steps.push_back("invalidationHandler");
    invalidationHandler = std::move(handler);
  }
  void setExportedObject(std::shared_ptr<PrivilegedHelperProtocol> object) override {
    steps.push_back("exportedObject");
    exportedObject = std::move(object);
  }
  void activate() override { steps.push_back("activate"); }

  // Plays the end of the connection; the delegate must have set the handler first.
  void invalidate() { invalidationHandler(); }

  std::vector<std::string> steps;
  InvalidationHandler invalidationHandler;
  std::shared_ptr<PrivilegedHelperProtocol> exportedObject;
};

// No method calls its reply. That is enough here, as the tests only compare the pointer a
// connection was given.
class UnusedService final : public PrivilegedHelperProtocol {
 public:
  void getVersion(const VersionReply&) override {}
  void getExecutableIdentity(const IdentityReply&) override {}
  void applyDisplayOverrides(ByteView, ByteView, AuthorizationServices&, const OperationReply&) override {}
  void removeColorSyncProfiles(ByteView, ByteView, AuthorizationServices&, const OperationReply&) override {}
  void resetDisplayConfiguration(std::uint8_t, ByteView, AuthorizationServices&, const OperationReply&) override {}
};

class ListenerDelegateTest : public ::testing::Test {
 protected:
  // Members are built in this order: the lifetime's callback writes to exitStatuses, and the
  // delegate is made from lifetime and service.
  std::vector<int> exitStatuses;
  std::shared_ptr<PrivilegedHelperLifetime> lifetime =
      std::make_shared<PrivilegedHelperLifetime>([this](int status) { exitStatuses.push_back(status); });
  std::shared_ptr<PrivilegedHelperProtocol> service = std::make_shared<UnusedService>();
  std::shared_ptr<PrivilegedHelperListenerDelegate> delegate =
      std::make_shared<PrivilegedHelperListenerDelegate>(lifetime, service);
};

TEST_F(ListenerDelegateTest, CountsConfiguresAndActivatesEveryConnection) {
  RecordingConnection first;
  RecordingConnection second;
  EXPECT_TRUE(delegate->shouldAcceptNewConnection(first));
  EXPECT_TRUE(delegate->shouldAcceptNewConnection(second));

  EXPECT_EQ(lifetime->connectionCount(), 2);
  EXPECT_EQ(lifetime->operationCount(), 0);
  for (const auto* connection : {&first, &second}) {
    // The whole sequence is compared, so activating before the handler and the object are set
    // fails the test.
    EXPECT_EQ(connection->steps, (std::vector<std::string>{"invalidationHandler", "exportedObject", "activate"}));
    EXPECT_EQ(connection->exportedObject, service);
  }
}

TEST_F(ListenerDelegateTest, ExitsWithZeroWhenTheLastConnectionEnds) {
  RecordingConnection first;
  RecordingConnection second;
  delegate->shouldAcceptNewConnection(first);
  delegate->shouldAcceptNewConnection(second);

  first.invalidate();
  EXPECT_TRUE(exitStatuses.empty());
  EXPECT_EQ(lifetime->connectionCount(), 1);

  // The count falls from 1 to 0, and only now does the callback run, once.
  second.invalidate();
  EXPECT_EQ(exitStatuses, std::vector<int>{0});
}

TEST_F(ListenerDelegateTest, AnOperationInFlightOutlivesTheLastConnection) {
  RecordingConnection connection;
  delegate->shouldAcceptNewConnection(connection);
  // Now one connection and one operation are counted; the exit has to wait until both counts are
  // 0.
  lifetime->operationStarted();

  connection.invalidate();
  EXPECT_TRUE(exitStatuses.empty());

  lifetime->operationFinished();
  EXPECT_EQ(exitStatuses, std::vector<int>{0});
}

TEST_F(ListenerDelegateTest, HandlersHoldTheDelegateWeakly) {
  RecordingConnection connection;
  delegate->shouldAcceptNewConnection(connection);
  // The connection already stores its handler, yet the fixture's pointer is the sole owner.
  EXPECT_EQ(delegate.use_count(), 1);

  delegate.reset();
  // With the delegate gone the handler finds nothing to notify, so the connection stays counted
  // and no exit follows.
  connection.invalidate();
  EXPECT_EQ(lifetime->connectionCount(), 1);
  EXPECT_TRUE(exitStatuses.empty());
}

}  // namespace
}  // namespace helper
