#include "helper/fair_service_lock.h"

namespace helper {

FairServiceLock::Turn::Turn(FairServiceLock& lock, UserId user) : lock_(lock) { lock_.acquire(user); }

FairServiceLock::Turn::~Turn() { lock_.release(); }

void FairServiceLock::acquire(UserId user) {
  std::unique_lock guard(mutex_);
  if (!held_) {
    held_ = true;
    return;
  }
  const Ticket ticket = ++nextTicket_;
  std::deque<Ticket>& calls = waiting_[user];
  if (calls.empty()) {
    rotation_.push_back(user);
  }
  calls.push_back(ticket);
  handedOver_.wait(guard, [&] { return grantedTicket_ == ticket; });
}

// Hands the lock straight to the next call in turn, so that no caller can
// take it in between; the lock stays held while anyone waits.
void FairServiceLock::release() {
  const std::lock_guard guard(mutex_);
  if (rotation_.empty()) {
    held_ = false;
    return;
  }
  const UserId user = rotation_.front();
  rotation_.pop_front();
  std::deque<Ticket>& calls = waiting_[user];
  grantedTicket_ = calls.front();
  calls.pop_front();
  if (calls.empty()) {
    waiting_.erase(user);
  } else {
    rotation_.push_back(user);
  }
  handedOver_.notify_all();
}

}  // namespace helper
