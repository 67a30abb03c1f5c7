/*
 * Keeps waiting connections in one list per user and serves the users round robin. A user stands
 * in turns_ exactly once while waiting_ holds a non-empty list for them, and in neither otherwise;
 * each method restores this before it returns.
 */
#include "platform/ipc/admission_queue.h"

#include <iterator>
#include <utility>

namespace platform::ipc {

void AdmissionQueue::push(uid_t user, Waiting waiting) {
  std::list<Waiting>& ofUser = waiting_[user];
  // An empty list means the user has no turn yet; queueing a turn per connection would favour
  // whoever connects most.
  if (ofUser.empty()) {
    turns_.push_back(user);
  }
  ofUser.push_back(std::move(waiting));
}

std::optional<AdmissionQueue::Waiting> AdmissionQueue::next(const std::function<bool(uid_t)>& mayStart) {
  for (auto turn = turns_.begin(); turn != turns_.end(); ++turn) {
    const uid_t user = *turn;
    if (!mayStart(user)) {
      // A skipped user keeps their place in the order.
      continue;
    }
    std::list<Waiting>& ofUser = waiting_.at(user);
    std::optional<Waiting> taken(std::move(ofUser.front()));
    ofUser.pop_front();
    turns_.erase(turn);
    if (ofUser.empty()) {
      waiting_.erase(user);
    } else {
      // With turns 1, 2 and two connections of user 1, taking one leaves turns 2, 1.
      turns_.push_back(user);
    }
    return taken;
  }
  return std::nullopt;
}

void AdmissionQueue::dropExpired() {
  for (auto turn = turns_.begin(); turn != turns_.end();) {
    std::list<Waiting>& ofUser = waiting_.at(*turn);
    ofUser.remove_if([](const Waiting& waiting) { return waiting.place.expired(); });
    if (ofUser.empty()) {
      // Must come before the turn is erased, because the key is read through the iterator.
      waiting_.erase(*turn);
      turn = turns_.erase(turn);
    } else {
      ++turn;
    }
  }
}

}  // namespace platform::ipc
