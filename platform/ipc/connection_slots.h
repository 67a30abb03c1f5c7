#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/ipc/arrival_scope.h"
#include "platform/ipc/connection_limits.h"
#include "platform/ipc/unique_fd.h"

namespace platform::ipc {

// The places that connections hold in the listener, from accept until their
// thread ends, under the limits, and the deadline of each admission. Thread
// safe: the accept thread takes places and expires admissions, each
// connection's thread gives its place back.
class ConnectionSlots {
 public:
  class Place;

  // connections: the limit on all connections together, already lowered to
  // what the descriptor limit allows.
  ConnectionSlots(const ConnectionLimits& limits, std::size_t connections);

  // Whether another peer may be admitted now.
  bool hasRoomForAdmission() const;
  // A place for a connection of user, in admission from now until its
  // deadline; its arrival moves into the place. Nothing, and the arrival left
  // where it is, when that user or all users together hold their maximum.
  std::optional<Place> take(uid_t user, int socket, ArrivalScope& arrival);

  // Milliseconds until the earliest admission deadline (rounded up), or -1
  // when no admission runs.
  int millisecondsToNextDeadline() const;
  // Refuses every peer still in admission at its deadline: shuts its socket
  // down (its thread closes it when admission returns) and settles its arrival.
  void expireOverdueAdmissions();

  // Readable when an admission ended, so that there may be room for another;
  // clearRoomNotice() reads it empty.
  int roomNotice() const { return roomNotice_.get(); }
  void clearRoomNotice();

 private:
  struct Entry;
  using Clock = std::chrono::steady_clock;

  void endAdmissionLocked(Entry& entry);
  bool endAdmission(Entry& entry);
  void settleArrival(Entry& entry);
  void release(Entry& entry);
  void noticeRoom();

  const ConnectionLimits limits_;
  const std::size_t maximumConnections_;
  mutable std::mutex mutex_;
  std::list<std::shared_ptr<Entry>> admitting_;  // oldest first, so earliest deadline first
  std::size_t admissionsRunning_ = 0;            // admissions whose thread has not returned, expired ones too
  std::size_t connections_ = 0;
  std::map<uid_t, std::size_t> connectionsOfUser_;
  UniqueFd roomNotice_;
};

// One connection's place; given back when dropped.
class ConnectionSlots::Place {
 public:
  Place(ConnectionSlots& slots, std::shared_ptr<Entry> entry) : slots_(&slots), entry_(std::move(entry)) {}
  Place(Place&& other) noexcept : slots_(other.slots_), entry_(std::move(other.entry_)) {}
  Place& operator=(Place&&) = delete;
  Place(const Place&) = delete;
  Place& operator=(const Place&) = delete;
  ~Place();

  // Ends the admission, as soon as it has decided; false when its deadline
  // came first, and then the peer is refused whatever admission decided.
  bool endAdmission();
  // The connection has been refused, or taken by the delegate.
  void settleArrival();

 private:
  ConnectionSlots* slots_;
  std::shared_ptr<Entry> entry_;
};

}  // namespace platform::ipc
