// helper-status: prints the protocol version of the installed helper and the
// SHA-256 of its executable, as an application checks that the helper it
// relies on is the one it ships.
//
//   helper-status SERVICE          the helper of the named service
//   helper-status --socket PATH    the helper listening at PATH
//
// Exit status: 0 answered, 2 usage, 3 no answer.
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <privileged-helper/client.h>

namespace {

const char* reasonName(privileged_helper::ClientError::Reason reason) {
  switch (reason) {
    case privileged_helper::ClientError::Reason::unreachable:
      return "unreachable";
    case privileged_helper::ClientError::Reason::refused:
      return "refused";
    case privileged_helper::ClientError::Reason::disconnected:
      return "disconnected";
    case privileged_helper::ClientError::Reason::canceled:
      return "canceled";
    case privileged_helper::ClientError::Reason::failed:
      break;
  }
  return "failed";
}

constexpr const char* kUsage = "usage: helper-status SERVICE | helper-status --socket PATH\n";

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  const bool bySocket = arguments.size() == 2 && arguments[0] == "--socket";
  const bool byService = arguments.size() == 1 && arguments[0].rfind('-', 0) != 0;
  if (!bySocket && !byService) {
    std::cerr << kUsage;
    return 2;
  }
  try {
    privileged_helper::Client helper = bySocket ? privileged_helper::Client::connectToSocket(arguments[1])
                                                : privileged_helper::Client::connectToService(arguments[0]);
    std::cout << "version " << helper.getVersion() << "\nidentity ";
    for (const std::uint8_t byte : helper.getExecutableIdentity()) {
      char digits[3];
      std::snprintf(digits, sizeof digits, "%02x", byte);
      std::cout << digits;
    }
    std::cout << "\n";
    return 0;
  } catch (const privileged_helper::ClientError& error) {
    std::cerr << "helper-status: " << error.what() << " (" << reasonName(error.reason()) << ")\n";
    return 3;
  }
}
