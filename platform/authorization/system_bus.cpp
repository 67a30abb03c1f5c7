/*
 * Opens connections to the system bus and turns sd-bus's negative results into exceptions.
 */
#include "platform/authorization/system_bus.h"

#include "protocol/platform_error.h"

namespace platform::authorization {

namespace {
constexpr const char* kSystemBusAddress = "unix:path=/run/dbus/system_bus_socket";
}  // namespace

void throwOnBusFailure(int result, const char* what) {
  if (result < 0) {
    // sd-bus returns errno values negated: -2 becomes 2, ENOENT.
    throw protocol::PlatformError::fromErrno(what, -result);
  }
}

SystemBus connectSystemBus() {
  sd_bus* raw = nullptr;
  throwOnBusFailure(sd_bus_new(&raw), "creating a system bus connection");
  // Takes ownership before the setup steps, so a throw from them releases the connection.
  SystemBus bus(raw);
  throwOnBusFailure(sd_bus_set_address(raw, kSystemBusAddress), "setting the system bus address");
  // Must precede the start, which then performs the Hello exchange.
  throwOnBusFailure(sd_bus_set_bus_client(raw, 1), "making the system bus connection a bus client");
  throwOnBusFailure(sd_bus_start(raw), "connecting to the system bus");
  return bus;
}

}  // namespace platform::authorization
