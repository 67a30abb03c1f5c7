/*
 * Counts connections and running admissions, in total and per user, and cuts off admissions that
 * outlast their deadline. take() lists a new entry as undecided, and startAdmission() adds it to
 * the running counts. endAdmission() or expiry, whichever gets the mutex first, fixes its state
 * and takes it off the list; release(), run when the Place dies, undoes whatever still counts. One
 * mutex guards the counts, the list and the entries' changing fields, while arrivals are moved out
 * under it and destroyed after it is unlocked.
 */
#include "platform/ipc/connection_slots.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "protocol/platform_error.h"

namespace platform::ipc {

struct ConnectionSlots::Entry {
  enum class State {
    admitting,  // waiting for admission or in admission, its deadline ahead
    expired,    // the deadline came first; admission may still run
    decided,    // admission ended in time
  };

  uid_t user = 0;
  int socket = -1;  // owned by the queue, then by the connection's thread
  Clock::time_point deadline;
  State state = State::admitting;
  // Tells whether the running counts were raised for this entry, and so whether ending it must
  // lower them.
  bool admissionStarted = false;
  // Lets release() end the admission again after endAdmission() without lowering the counts twice.
  bool admissionEnded = false;
  ArrivalScope arrival{nullptr};
  std::list<std::shared_ptr<Entry>>::iterator inAdmission;  // valid while admitting
};

ConnectionSlots::ConnectionSlots(const ConnectionLimits& limits, std::size_t connections)
    : limits_(limits), maximumConnections_(connections), roomNotice_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!roomNotice_.isOpen()) {
    throw protocol::PlatformError::fromErrno("Unable to create the listener's notice", errno);
  }
}

// The answer reserves nothing: startAdmission() locks anew and does not check the limits, so no
// other thread may start admissions in between.
bool ConnectionSlots::mayStartAdmission(uid_t user) const {
  std::lock_guard guard(mutex_);
  const auto ofUser = admissionsOfUser_.find(user);
  const std::size_t runningForUser = ofUser == admissionsOfUser_.end() ? 0 : ofUser->second;
  // With the default limits, a user who has 4 running gets false even while 12 of the 16 are free.
  return admissionsRunning_ < limits_.admissions && runningForUser < limits_.admissionsPerUser;
}

std::optional<ConnectionSlots::Place> ConnectionSlots::take(uid_t user, int socket, ArrivalScope& arrival) {
  std::lock_guard guard(mutex_);
  const auto ofUser = connectionsOfUser_.find(user);
  const std::size_t heldByUser = ofUser == connectionsOfUser_.end() ? 0 : ofUser->second;
  if (connections_ >= maximumConnections_ || heldByUser >= limits_.connectionsPerUser) {
    return std::nullopt;
  }
  auto entry = std::make_shared<Entry>();
  entry->user = user;
  entry->socket = socket;
  // Read under the mutex and with the same span for each entry, so appending keeps the list sorted
  // by deadline.
  entry->deadline = Clock::now() + limits_.admissionDeadline;
  entry->arrival = std::move(arrival);
  // A list iterator stays valid while other entries come and go, so an admission that ends out of
  // order can be erased directly.
  entry->inAdmission = admitting_.insert(admitting_.end(), entry);
  ++connections_;
  ++connectionsOfUser_[user];
  // The temporary Place is moved from and left without an entry, so its destructor does not call
  // release(), which would lock the held mutex again.
  return Place(*this, std::move(entry));
}

int ConnectionSlots::millisecondsToNextDeadline() const {
  std::lock_guard guard(mutex_);
  if (admitting_.empty()) {
    return -1;
  }
  const auto remaining = admitting_.front()->deadline - Clock::now();
  // Rounded up so that 0.4 ms left gives 1 and not 0, which would make the waiter spin; a deadline
  // already past is clamped to 0.
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
  return static_cast<int>(std::clamp<std::int64_t>(milliseconds, 0, INT_MAX));
}

bool ConnectionSlots::expireOverdueAdmissions() {
  std::vector<ArrivalScope> expired;
  {
    std::lock_guard guard(mutex_);
    const Clock::time_point now = Clock::now();
    while (!admitting_.empty() && admitting_.front()->deadline <= now) {
      Entry& entry = *admitting_.front();
      // Once expired, the entry is no longer erased through inAdmission, which pop_front() below
      // invalidates. The running counts stay as they are, since the admission's thread may still
      // be at work.
      entry.state = Entry::State::expired;
      ::shutdown(entry.socket, SHUT_RDWR);
      expired.push_back(std::move(entry.arrival));
      admitting_.pop_front();
    }
  }
  // The arrivals settle here, outside the lock: settling may end the process.
  return !expired.empty();
}

// One read resets the eventfd's counter, so several notices collapse into one wake-up; with none
// pending, the nonblocking read returns at once.
void ConnectionSlots::clearRoomNotice() {
  std::uint64_t count = 0;
  (void)!::read(roomNotice_.get(), &count, sizeof count);
}

void ConnectionSlots::noticeRoom() {
  const std::uint64_t one = 1;
  (void)!::write(roomNotice_.get(), &one, sizeof one);
}

void ConnectionSlots::startAdmission(Entry& entry) {
  std::lock_guard guard(mutex_);
  entry.admissionStarted = true;
  ++admissionsRunning_;
  ++admissionsOfUser_[entry.user];
}

bool ConnectionSlots::isExpired(const Entry& entry) const {
  std::lock_guard guard(mutex_);
  return entry.state == Entry::State::expired;
}

// A connection that never started its admission (it expired while waiting,
// or the listener gave it up) ends its wait alike.
void ConnectionSlots::endAdmissionLocked(Entry& entry) {
  if (entry.admissionEnded) {
    return;
  }
  entry.admissionEnded = true;
  if (entry.admissionStarted) {
    --admissionsRunning_;
    const auto ofUser = admissionsOfUser_.find(entry.user);
    // Dropping the user's entry at zero keeps the map from growing with every user ever seen.
    if (--ofUser->second == 0) {
      admissionsOfUser_.erase(ofUser);
    }
  }
  if (entry.state == Entry::State::admitting) {
    entry.state = Entry::State::decided;
    admitting_.erase(entry.inAdmission);
  }
  noticeRoom();
}

bool ConnectionSlots::endAdmission(Entry& entry) {
  std::lock_guard guard(mutex_);
  endAdmissionLocked(entry);
  // An expired entry keeps its state through the call above, so a late decision yields false.
  return entry.state == Entry::State::decided;
}

void ConnectionSlots::settleArrival(Entry& entry) {
  // Declared outside the locked block so that the arrival is destroyed only after the mutex is
  // free.
  ArrivalScope arrival(nullptr);
  {
    std::lock_guard guard(mutex_);
    arrival = std::move(entry.arrival);
  }
}

void ConnectionSlots::release(Entry& entry) {
  ArrivalScope arrival(nullptr);
  {
    std::lock_guard guard(mutex_);
    // Covers a place dropped before endAdmission(); otherwise its entry would stay listed and its
    // admission stay counted.
    endAdmissionLocked(entry);
    --connections_;
    const auto ofUser = connectionsOfUser_.find(entry.user);
    if (--ofUser->second == 0) {
      connectionsOfUser_.erase(ofUser);
    }
    arrival = std::move(entry.arrival);
  }
}

ConnectionSlots::Place::~Place() {
  if (entry_) {
    slots_->release(*entry_);
  }
}

void ConnectionSlots::Place::startAdmission() { slots_->startAdmission(*entry_); }

bool ConnectionSlots::Place::expired() const { return slots_->isExpired(*entry_); }

bool ConnectionSlots::Place::endAdmission() { return slots_->endAdmission(*entry_); }

void ConnectionSlots::Place::settleArrival() { slots_->settleArrival(*entry_); }

}  // namespace platform::ipc
