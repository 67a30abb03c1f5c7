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
#include "helper/file_descriptor.h"

namespace platform::ipc {

// The places that connections hold in the listener, from accept until their
// thread ends, under the limits; the admissions that run, in all and of each
// user; and the deadline of each connection not yet admitted. Thread safe:
// the accept thread takes places, starts admissions and expires them, each
// connection's thread gives its place back.
class ConnectionSlots {
 public:
  class Place;

  // connections: the limit on all connections together, already lowered to
  // what the descriptor limit allows.
  ConnectionSlots(const ConnectionLimits& limits, std::size_t connections);

  // Whether an admission of user may start now: fewer than the limit run in
  // all, and fewer than the limit per user run for user.
  bool mayStartAdmission(uid_t user) const;
  // A place for a connection of user, waiting for its admission from now and
  // to be admitted by its deadline; its arrival moves into the place.
  // Nothing, and the arrival left where it is, when that user or all users
  // together hold their maximum.
  std::optional<Place> take(uid_t user, int socket, ArrivalScope& arrival);

  // Milliseconds until the earliest deadline (rounded up), or -1 when no
  // connection waits for or is in admission.
  int millisecondsToNextDeadline() const;
  // Refuses every peer not admitted at its deadline: shuts its socket down
  // (its owner closes it) and settles its arrival. Whether any was refused.
  bool expireOverdueAdmissions();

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
  void startAdmission(Entry& entry);
  bool isExpired(const Entry& entry) const;

  std::list<std::shared_ptr<Entry>> admitting_;  // not yet admitted, oldest first, so earliest deadline first
  std::size_t admissionsRunning_ = 0;            // admissions whose thread has not returned, expired ones too
  std::map<uid_t, std::size_t> admissionsOfUser_;
  std::size_t connections_ = 0;
  std::map<uid_t, std::size_t> connectionsOfUser_;
  helper::FileDescriptor roomNotice_;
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

  // Counts the admission as running, from now until endAdmission() or the
  // place is given back. Call once, only while mayStartAdmission() for its user.
  void startAdmission();
  // Whether the deadline came before the peer was admitted.
  bool expired() const;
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
