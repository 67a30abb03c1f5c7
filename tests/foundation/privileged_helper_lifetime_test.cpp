/*
 * Replays scripted sequences of lifetime events and checks after which of them the exit function
 * is called and with which status. A case pairs a list of events with an equally long list of
 * expected exits, and `apply` turns one event into the matching call on PrivilegedHelperLifetime.
 * The exit function given to the constructor merely records its argument, so a case can go on
 * after an exit that would end a real process. The last test reads the two counters directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper/privileged_helper_lifetime.h"

namespace helper {
namespace {

// `arriving` and `settled` bracket a connection whose acceptance is still undecided. An accepted
// one shows as connectionOpened between the two, a refused one as `settled` alone.
enum class Event { connectionOpened, connectionClosed, operationStarted, operationFinished, arriving, settled };

struct IdleCase {
  const char* name;
  // Has to be as long as exitsAfter, because the test reads both with the same index.
  std::vector<Event> events;
  // For each event, whether the process ends right after it.
  std::vector<bool> exitsAfter;
};

void apply(PrivilegedHelperLifetime& lifetime, Event event) {
  switch (event) {
    case Event::connectionOpened:
      return lifetime.connectionOpened();
    case Event::connectionClosed:
      return lifetime.connectionClosed();
    case Event::operationStarted:
      return lifetime.operationStarted();
    case Event::operationFinished:
      return lifetime.operationFinished();
    case Event::arriving:
      return lifetime.connectionArriving();
    case Event::settled:
      return lifetime.arrivalSettled();
  }
}

TEST(PrivilegedHelperLifetimeTest, ExitsWithZeroOnlyRightAfterADecreaseToNoConnectionAndNoOperation) {
  using enum Event;
  // Traced for the two arrivals: the last connection closes at index 3 while both are pending, the
  // first `settled` leaves one pending, and the exit comes at index 5.
  const std::vector<IdleCase> cases = {
      {"one connection, no call", {connectionOpened, connectionClosed}, {false, true}},
      {"two connections",
       {connectionOpened, connectionOpened, connectionClosed, connectionClosed},
       {false, false, false, true}},
      {"connection goes while its operation runs",
       {connectionOpened, operationStarted, connectionClosed, operationFinished},
       {false, false, false, true}},
      {"operation ends before its connection",
       {connectionOpened, operationStarted, operationFinished, connectionClosed},
       {false, false, false, true}},
      {"second connection during an operation",
       {connectionOpened, operationStarted, connectionOpened, connectionClosed, operationFinished, connectionClosed},
       {false, false, false, false, false, true}},
      {"raising from the idle state ends nothing", {operationStarted, connectionOpened}, {false, false}},
      {"idle again after an exit that returned",
       {connectionOpened, connectionClosed, connectionOpened, connectionClosed},
       {false, true, false, true}},
      {"a refused arrival alone ends nothing", {arriving, settled}, {false, false}},
      {"the exit waits for a refused arrival",
       {connectionOpened, arriving, connectionClosed, settled},
       {false, false, false, true}},
      {"the exit waits for the last of two arrivals",
       {connectionOpened, arriving, arriving, connectionClosed, settled, settled},
       {false, false, false, false, false, true}},
      {"an accepted arrival takes the due exit over",
       {connectionOpened, arriving, connectionClosed, connectionOpened, settled, connectionClosed},
       {false, false, false, false, false, true}},
      {"an operation's end waits too",
       {connectionOpened, operationStarted, connectionClosed, arriving, operationFinished, settled},
       {false, false, false, false, false, true}},
  };
  for (const IdleCase& idle : cases) {
    SCOPED_TRACE(idle.name);
    std::vector<int> exitStatuses;
    // A new object per case starts the counts at zero. The lambda refers to exitStatuses, which is
    // declared first and so outlives it.
    PrivilegedHelperLifetime lifetime([&](int status) { exitStatuses.push_back(status); });
    for (std::size_t index = 0; index < idle.events.size(); ++index) {
      // Comparing the size around a single event ties an exit to that event, so an exit that comes
      // one step early or late fails.
      const std::size_t exitsBefore = exitStatuses.size();
      apply(lifetime, idle.events[index]);
      EXPECT_EQ(exitStatuses.size() > exitsBefore, idle.exitsAfter[index]) << "after event " << index;
    }
    for (const int status : exitStatuses) {
      EXPECT_EQ(status, 0);
    }
  }
}

TEST(PrivilegedHelperLifetimeTest, CountsConnectionsAndOperationsSeparately) {
  PrivilegedHelperLifetime lifetime([](int) {});
  lifetime.connectionOpened();
  lifetime.connectionOpened();
  lifetime.operationStarted();
  EXPECT_EQ(lifetime.connectionCount(), 2);
  EXPECT_EQ(lifetime.operationCount(), 1);
  // Closing one of two connections takes the counts from 2 and 1 to 1 and 1.
  lifetime.connectionClosed();
  EXPECT_EQ(lifetime.connectionCount(), 1);
  EXPECT_EQ(lifetime.operationCount(), 1);
}

}  // namespace
}  // namespace helper
