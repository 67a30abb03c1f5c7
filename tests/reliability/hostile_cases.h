#pragma once

#include <string>
#include <vector>

namespace reliability {

// The ways a hostile peer misbehaves on one connection, by name.
std::vector<std::string> hostileCaseNames();

// Connects to the socket, misbehaves as the case says and reports what the
// helper did: "answered" (a method return), "error" (an error reply) or
// "closed" (the connection ended without an answer).
std::string runHostileCase(const std::string& socketPath, const std::string& caseName);

// The bus library's limits that the oversized cases go up to.
inline constexpr std::size_t kBusArrayLimit = 64u * 1024 * 1024;
inline constexpr std::size_t kBusMessageLimit = 128u * 1024 * 1024;

}  // namespace reliability
