// The listener's queue of connections waiting for admission: users take
// turns, a user who may not start an admission keeps its turn, and a
// connection whose deadline passed is dropped with its place.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ipc/admission_queue.h"
#include "platform/ipc/connection_slots.h"

namespace {

using platform::ipc::AdmissionQueue;
using platform::ipc::ArrivalScope;
using platform::ipc::ConnectionLimits;
using platform::ipc::ConnectionSlots;
using helper::FileDescriptor;

// A queue whose connections are socket pairs, each named by the far end's
// descriptor, so that the order in which they leave shows.
class AdmissionQueueTest : public ::testing::Test {
 protected:
  void push(uid_t user, const std::string& name) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    farEnds_.emplace(name, FileDescriptor(pair[1]));
    names_[pair[0]] = name;
    ArrivalScope arrival(nullptr);
    std::optional<ConnectionSlots::Place> place = slots_.take(user, pair[0], arrival);
    ASSERT_TRUE(place.has_value());
    queue_.push(user, {FileDescriptor(pair[0]), std::move(*place)});
  }

  // The names of the connections taken, in order, while mayStart allows.
  std::vector<std::string> takeAll(const std::function<bool(uid_t)>& mayStart) {
    std::vector<std::string> taken;
    while (std::optional<AdmissionQueue::Waiting> next = queue_.next(mayStart)) {
      taken.push_back(names_.at(next->socket.get()));
    }
    return taken;
  }

  static ConnectionLimits limits(std::chrono::milliseconds deadline) {
    ConnectionLimits limits;
    limits.admissionDeadline = deadline;
    return limits;
  }

  ConnectionSlots slots_{limits(std::chrono::milliseconds(10000)), 128};
  AdmissionQueue queue_;
  std::map<std::string, FileDescriptor> farEnds_;
  std::map<int, std::string> names_;
};

TEST_F(AdmissionQueueTest, UsersTakeTurnsAndEachUsersConnectionsKeepTheirOrder) {
  for (const char* name : {"a1", "a2", "a3", "a4"}) push(100, name);
  for (const char* name : {"b1", "b2"}) push(200, name);
  push(300, "c1");
  EXPECT_EQ(takeAll([](uid_t) { return true; }),
            (std::vector<std::string>{"a1", "b1", "c1", "a2", "b2", "a3", "a4"}));
}

// A user at its limit of admissions is passed over but keeps its place in
// the turns: once it may start again, it comes first.
TEST_F(AdmissionQueueTest, AUserThatMayNotStartIsPassedOverAndKeepsItsTurn) {
  for (const char* name : {"a1", "a2"}) push(100, name);
  for (const char* name : {"b1", "b2"}) push(200, name);
  EXPECT_EQ(takeAll([](uid_t user) { return user != 100; }), (std::vector<std::string>{"b1", "b2"}));
  push(200, "b3");
  EXPECT_EQ(takeAll([](uid_t) { return true; }), (std::vector<std::string>{"a1", "b3", "a2"}));
}

TEST(AdmissionQueueDeadlineTest, AConnectionWhoseDeadlinePassedWhileItWaitedIsClosedAndItsPlaceGivenBack) {
  ConnectionLimits immediate;
  immediate.admissionDeadline = std::chrono::milliseconds(0);
  immediate.connectionsPerUser = 1;
  ConnectionSlots slots(immediate, 128);
  AdmissionQueue queue;
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  const FileDescriptor farEnd(pair[1]);
  ArrivalScope arrival(nullptr);
  std::optional<ConnectionSlots::Place> place = slots.take(100, pair[0], arrival);
  ASSERT_TRUE(place.has_value());
  queue.push(100, {FileDescriptor(pair[0]), std::move(*place)});

  ASSERT_TRUE(slots.expireOverdueAdmissions());
  queue.dropExpired();
  EXPECT_FALSE(queue.next([](uid_t) { return true; }).has_value());
  char byte = 0;
  EXPECT_EQ(::recv(farEnd.get(), &byte, 1, 0), 0) << "the waiting connection was not closed";
  ArrivalScope another(nullptr);
  EXPECT_TRUE(slots.take(100, -1, another).has_value()) << "its place was not given back";
}

}  // namespace
