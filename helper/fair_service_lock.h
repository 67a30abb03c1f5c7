#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

namespace helper {

// The service lock: one holder at a time, and callers that wait for it are
// served in turns by user, each user's own calls in the order they came. A
// user with many calls waiting gets one turn per round, so another user's
// call waits for the holder and at most one call of each other user that
// was waiting before it.
class FairServiceLock {
 public:
  using UserId = std::uint32_t;

  // Holds the lock for its lifetime.
  class Turn {
   public:
    Turn(FairServiceLock& lock, UserId user);
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn();

   private:
    FairServiceLock& lock_;
  };

 private:
  using Ticket = std::uint64_t;

  void acquire(UserId user);
  void release();

  std::mutex mutex_;
  std::condition_variable handedOver_;
  bool held_ = false;
  Ticket nextTicket_ = 0;
  Ticket grantedTicket_ = 0;
  // The users with calls waiting, in the order of their next turn, and each
  // one's waiting calls in arrival order.
  std::deque<UserId> rotation_;
  std::map<UserId, std::deque<Ticket>> waiting_;
};

}  // namespace helper
