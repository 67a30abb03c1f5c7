#pragma once

#include <string>

namespace protocol {

// Where the service listens and what its connections export. Shared by the
// helper's listener and the client.
inline constexpr const char* kObjectPath = "/PrivilegedHelper";
inline constexpr const char* kInterfaceName = "org.corvantelisma.PrivilegedHelperProtocol";

// The Unix socket of the named service.
inline std::string serviceSocketPath(const std::string& serviceName) { return "/run/" + serviceName + ".sock"; }

}  // namespace protocol
