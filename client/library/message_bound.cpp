#include "client/library/message_bound.h"

#include <stdexcept>
#include <string>
#include <string_view>

#include <privileged-helper/client.h>

#include "protocol/bus_names.h"
#include "protocol/message_size.h"

namespace privileged_helper {
namespace {

constexpr std::uint64_t kFixedHeaderSize = 16;

std::uint64_t alignedTo(std::uint64_t size, std::uint64_t alignment) {
  return (size + alignment - 1) / alignment * alignment;
}

// A header field is its code and the signature of its variant (4 bytes),
// then the value. Every field starts at a multiple of 8, and so does the body.
std::uint64_t stringFieldSize(std::string_view value) { return alignedTo(4 + 4 + value.size() + 1, 8); }
std::uint64_t signatureFieldSize(std::string_view value) { return alignedTo(4 + 1 + value.size() + 1, 8); }

// The fields of a method call on a connection to a peer: path, interface,
// member and the body's signature (no destination, no sender).
std::uint64_t headerSize(std::string_view method, std::string_view signature) {
  return kFixedHeaderSize + stringFieldSize(protocol::kObjectPath) + stringFieldSize(protocol::kInterfaceName) +
         stringFieldSize(method) + signatureFieldSize(signature);
}

// Two byte arrays, "ayay": each a 4-byte length and its bytes, the second
// length aligned to 4.
std::uint64_t bodySize(std::size_t requestSize) {
  return alignedTo(4 + std::uint64_t{requestSize}, 4) + 4 + std::tuple_size_v<AuthorizationForm>;
}

std::string inMebibytes(std::uint64_t size) { return std::to_string(size / (1024 * 1024)) + " MiB"; }

}  // namespace

std::uint64_t requestCallSize(const protocol::InterfaceMethod& method, std::size_t requestSize) {
  return headerSize(method.name, method.arguments) + bodySize(requestSize);
}

void refuseCallLargerThanTheHelperTakes(const protocol::InterfaceMethod& method, std::size_t requestSize) {
  const std::uint64_t size = requestCallSize(method, requestSize);
  constexpr std::uint64_t kBound = protocol::kMaximumMessageSize;
  if (size > kBound) {
    throw std::length_error("The request is too large for the helper: the call " + std::string(method.name) +
                            " would be a message of " + std::to_string(size) + " bytes, and the helper takes at most " +
                            std::to_string(kBound) + " bytes (" + inMebibytes(kBound) + ")");
  }
}

}  // namespace privileged_helper
