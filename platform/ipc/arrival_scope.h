#pragma once

#include <utility>

#include "helper/incoming_connection.h"

namespace platform::ipc {

// Counts one connection as arriving from before it is taken off the socket
// until it has been refused, or accepted by the delegate: settled once, by
// settle() or on destruction.
class ArrivalScope {
 public:
  explicit ArrivalScope(helper::ConnectionArrivals* arrivals) : arrivals_(arrivals) {
    if (arrivals_ != nullptr) {
      arrivals_->connectionArriving();
    }
  }
  ArrivalScope(ArrivalScope&& other) noexcept : arrivals_(std::exchange(other.arrivals_, nullptr)) {}
  ArrivalScope& operator=(ArrivalScope&& other) noexcept {
    if (this != &other) {
      settle();
      arrivals_ = std::exchange(other.arrivals_, nullptr);
    }
    return *this;
  }
  ArrivalScope(const ArrivalScope&) = delete;
  ArrivalScope& operator=(const ArrivalScope&) = delete;
  ~ArrivalScope() { settle(); }

  void settle() {
    if (arrivals_ != nullptr) {
      std::exchange(arrivals_, nullptr)->arrivalSettled();
    }
  }

 private:
  helper::ConnectionArrivals* arrivals_;
};

}  // namespace platform::ipc
