#include "platform/ipc/connection_slots.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <vector>

#include "helper/platform_error.h"

namespace platform::ipc {

struct ConnectionSlots::Entry {
  enum class State {
    admitting,  // admission runs, its deadline ahead
    expired,    // the deadline came first; admission may still run
    decided,    // admission ended in time
  };

  uid_t user = 0;
  int socket = -1;  // owned by the connection's thread
  Clock::time_point deadline;
  State state = State::admitting;
  bool admissionEnded = false;
  ArrivalScope arrival{nullptr};
  std::list<std::shared_ptr<Entry>>::iterator inAdmission;  // valid while admitting
};

ConnectionSlots::ConnectionSlots(const ConnectionLimits& limits, std::size_t connections)
    : limits_(limits), maximumConnections_(connections), roomNotice_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!roomNotice_) {
    throw helper::PlatformError::fromErrno("Unable to create the listener's notice", errno);
  }
}

bool ConnectionSlots::hasRoomForAdmission() const {
  std::lock_guard guard(mutex_);
  return admissionsRunning_ < limits_.admissions;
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
  entry->deadline = Clock::now() + limits_.admissionDeadline;
  entry->arrival = std::move(arrival);
  entry->inAdmission = admitting_.insert(admitting_.end(), entry);
  ++admissionsRunning_;
  ++connections_;
  ++connectionsOfUser_[user];
  return Place(*this, std::move(entry));
}

int ConnectionSlots::millisecondsToNextDeadline() const {
  std::lock_guard guard(mutex_);
  if (admitting_.empty()) {
    return -1;
  }
  const auto remaining = admitting_.front()->deadline - Clock::now();
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(remaining).count();
  return static_cast<int>(std::clamp<std::int64_t>(milliseconds, 0, INT_MAX));
}

void ConnectionSlots::expireOverdueAdmissions() {
  std::vector<ArrivalScope> expired;
  {
    std::lock_guard guard(mutex_);
    const Clock::time_point now = Clock::now();
    while (!admitting_.empty() && admitting_.front()->deadline <= now) {
      Entry& entry = *admitting_.front();
      entry.state = Entry::State::expired;
      ::shutdown(entry.socket, SHUT_RDWR);
      expired.push_back(std::move(entry.arrival));
      admitting_.pop_front();
    }
  }
  // The arrivals settle here, outside the lock: settling may end the process.
}

void ConnectionSlots::clearRoomNotice() {
  std::uint64_t count = 0;
  (void)!::read(roomNotice_.get(), &count, sizeof count);
}

void ConnectionSlots::noticeRoom() {
  const std::uint64_t one = 1;
  (void)!::write(roomNotice_.get(), &one, sizeof one);
}

void ConnectionSlots::endAdmissionLocked(Entry& entry) {
  if (entry.admissionEnded) {
    return;
  }
  entry.admissionEnded = true;
  --admissionsRunning_;
  if (entry.state == Entry::State::admitting) {
    entry.state = Entry::State::decided;
    admitting_.erase(entry.inAdmission);
  }
  noticeRoom();
}

bool ConnectionSlots::endAdmission(Entry& entry) {
  std::lock_guard guard(mutex_);
  endAdmissionLocked(entry);
  return entry.state == Entry::State::decided;
}

void ConnectionSlots::settleArrival(Entry& entry) {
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

bool ConnectionSlots::Place::endAdmission() { return slots_->endAdmission(*entry_); }

void ConnectionSlots::Place::settleArrival() { slots_->settleArrival(*entry_); }

}  // namespace platform::ipc
