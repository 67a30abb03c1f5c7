#pragma once

#include <systemd/sd-bus.h>

#include <memory>

namespace platform::authorization {

struct SystemBusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct BusMessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};

using SystemBus = std::unique_ptr<sd_bus, SystemBusCloser>;
using BusMessage = std::unique_ptr<sd_bus_message, BusMessageUnref>;

// A D-Bus error that frees itself.
struct BusError {
  BusError() = default;
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  ~BusError() { sd_bus_error_free(&error); }

  sd_bus_error error = SD_BUS_ERROR_NULL;
};

// Throws protocol::PlatformError naming what failed when an sd-bus call
// returned a negative errno.
void throwOnBusFailure(int result, const char* what);

// Opens a new client connection to the system bus at its fixed address. The
// environment is not consulted: a root process must not let it choose whom
// it asks for authorization. A missing bus fails at once. Throws
// protocol::PlatformError.
SystemBus connectSystemBus();

}  // namespace platform::authorization
