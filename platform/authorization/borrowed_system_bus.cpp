#include "platform/authorization/borrowed_system_bus.h"

#include <mutex>
#include <utility>
#include <vector>

namespace platform::authorization {
namespace {

// More idle connections than checks that ever ran at once would only hold
// the bus's resources.
constexpr std::size_t kMostIdleConnections = 4;

std::mutex idleMutex;
std::vector<SystemBus> idleConnections;

// Reads what arrived while the connection was idle (the bus's greeting, or
// its end) so that nothing piles up, and says whether it is still usable.
bool isStillOpen(sd_bus* bus) {
  int processed = 0;
  while ((processed = sd_bus_process(bus, nullptr)) > 0) {
  }
  return processed == 0 && sd_bus_is_open(bus) > 0;
}

SystemBus takeIdleConnection() {
  for (;;) {
    SystemBus bus;
    {
      const std::lock_guard<std::mutex> lock(idleMutex);
      if (idleConnections.empty()) return connectSystemBus();
      bus = std::move(idleConnections.back());
      idleConnections.pop_back();
    }
    if (isStillOpen(bus.get())) return bus;
  }
}

}  // namespace

BorrowedSystemBus::BorrowedSystemBus() : bus_(takeIdleConnection()) {}

BorrowedSystemBus::~BorrowedSystemBus() {
  if (!isStillOpen(bus_.get())) return;
  const std::lock_guard<std::mutex> lock(idleMutex);
  if (idleConnections.size() < kMostIdleConnections) idleConnections.push_back(std::move(bus_));
}

}  // namespace platform::authorization
