#pragma once

#include <string>

#include "helper/file_descriptor.h"

namespace platform::ipc {

// The listening socket of the named service: the one the service manager
// passed on activation, or else one bound at serviceSocketPath(serviceName),
// root-owned and open to every local user (the listener admits peers by their
// code signature, not by their user). Throws protocol::PlatformError.
helper::FileDescriptor openServiceSocket(const std::string& serviceName);

// Binds and listens at path, replacing a socket left behind by an earlier
// instance but nothing else.
helper::FileDescriptor bindListeningSocket(const std::string& path);

}  // namespace platform::ipc
