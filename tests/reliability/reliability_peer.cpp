// reliability-peer: the client side of the reliability tests, run as a
// signed copy (an admitted client) or, for the attacks, unsigned.
//
//   load SOCKET CLIENTS CALLS SEED IDENTITY_HEX LOG
//       the concurrent load; one line per call to LOG; on stdout "sent CALL"
//       and "ended CALL" around each call (CALL as describeLoadCall names
//       it), so that a wait for the load can name the calls it waits for,
//       then a summary
//   session SOCKET
//       one connection, admitted and answered once ("ready"); reads commands a line at a time and answers each
//       with one line ("ok", "failed STATUS MESSAGE" or "error TEXT"):
//         version | write VENDOR PRODUCT TAG PADDING | remove VENDOR PRODUCT
//         | enable (no changes, DisplayResolutionEnabled on) | profiles PATH...
//         | reset CLEAR
//   long-request SOCKET VENDOR CHANGES PADDING TAG
//       prints "sent" once it has handed over one request writing CHANGES
//       overrides and switching DisplayResolutionEnabled on; the test kills
//       it somewhere along the way
//   hostile SOCKET CASE
//       one connection that misbehaves as CASE says; prints what came back
//   race SOCKET OPERATIONS
//       override writes and profile removals by turns; prints "answered N"
//       after each, so that a wait for it can name the operation, then "done"
//   attack-exec SOCKET HOLDER GO_FILE
//       (unsigned) connects, forks a child, and execs HOLDER (signed) with the
//       socket inherited as descriptor 3; once GO_FILE exists the child sends
//       ResetDisplayConfiguration through the shared socket and prints
//       "child=answered" or "child=closed"
//   hold-inherited
//       (signed, exec'd by attack-exec) prints "holding", authenticates on
//       descriptor 3, calls GetVersion, prints "admitted" (or "refused") and
//       waits for standard input to end
//   swap-exe-reset SOCKET SIGNED | queue-then-exec SOCKET HOLDER
//   | forge-sender SOCKET HOLDER GO_FILE | await-inherited
//       (unsigned) the ways around admission of admission_attacks.h
//   hold-connections SOCKET COUNT | large-messages SOCKET COUNT SIZE
//       pressure on the listener's limits (connection_pressure.h)
//   flood-backlog SOCKET CONNECTIONS | time-versions SOCKET CALLS
//   | flood-descriptors SOCKET CONNECTIONS | unread-replies SOCKET BYTES
//       floods of what the helper holds, and calls timed under them
//       (resource_floods.h)
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <privileged-helper/client.h>
#include <privileged-helper/process_hardening.h>

#include "protocol/display_override_request.h"
#include "protocol/bus_names.h"
#include "tests/reliability/admission_attacks.h"
#include "tests/reliability/connection_pressure.h"
#include "tests/reliability/hostile_cases.h"
#include "tests/reliability/load_client.h"
#include "tests/reliability/override_content.h"
#include "tests/reliability/resource_floods.h"
#include "tests/support/raw_bus.h"

namespace {

using namespace reliability;
using namespace test_support;

constexpr int kInheritedSocket = 3;

std::string describeOutcome(const privileged_helper::OperationOutcome& outcome) {
  if (!outcome.message && outcome.status == 0) return "ok";
  return "failed " + std::to_string(outcome.status) + " " + outcome.message.value_or("");
}

privileged_helper::DisplayOverrideRequest writeRequest(std::int64_t vendor, std::int64_t product, const std::string& tag,
                                                       std::size_t padding) {
  privileged_helper::DisplayOverrideRequest request;
  const std::string content = overrideContent(vendor, product, tag, padding);
  request.changes.push_back({vendor, product, privileged_helper::Bytes(content.begin(), content.end())});
  return request;
}

std::vector<std::uint8_t> fromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t index = 0; index + 1 < hex.size(); index += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(index, 2), nullptr, 16)));
  }
  return bytes;
}

int load(char** argv) {
  LoadSettings settings;
  settings.socketPath = argv[0];
  settings.clients = std::stoi(argv[1]);
  settings.callsPerClient = std::stoi(argv[2]);
  settings.seed = static_cast<unsigned>(std::stoul(argv[3]));
  settings.expectedIdentity = fromHex(argv[4]);
  std::mutex output;
  const auto tell = [&output](const char* event, const LoadCall& call) {
    const std::lock_guard<std::mutex> lock(output);
    std::cout << event << ' ' << describeLoadCall(call) << '\n' << std::flush;
  };
  settings.callSent = [&tell](const LoadCall& call) { tell("sent", call); };
  settings.callEnded = [&tell](const LoadCall& call) { tell("ended", call); };
  const LoadResult result = runLoad(settings);
  std::ofstream log(argv[5]);
  for (const LoadCall& call : result.calls) log << formatLoadCall(call) << '\n';
  std::printf("calls %zu seconds %.3f per-second %.1f strays %lld\n", result.calls.size(), result.seconds,
              static_cast<double>(result.calls.size()) / result.seconds, static_cast<long long>(result.strayMessages));
  return 0;
}

std::string sessionCommand(privileged_helper::Client& connection, const std::string& line) {
  std::istringstream words(line);
  std::string command;
  words >> command;
  if (command == "version") return std::to_string(connection.getVersion());
  if (command == "write") {
    std::int64_t vendor = 0, product = 0;
    std::string tag;
    std::size_t padding = 0;
    words >> vendor >> product >> tag >> padding;
    return describeOutcome(connection.applyDisplayOverrides(writeRequest(vendor, product, tag, padding)));
  }
  if (command == "enable") {
    privileged_helper::DisplayOverrideRequest request;
    request.enableDisplayResolution = true;
    return describeOutcome(connection.applyDisplayOverrides(request));
  }
  if (command == "remove") {
    std::int64_t vendor = 0, product = 0;
    words >> vendor >> product;
    privileged_helper::DisplayOverrideRequest request;
    request.changes.push_back({vendor, product, std::nullopt});
    return describeOutcome(connection.applyDisplayOverrides(request));
  }
  if (command == "profiles") {
    std::vector<std::string> paths;
    for (std::string path; words >> path;) paths.push_back(path);
    return describeOutcome(connection.removeColorSyncProfiles(paths));
  }
  if (command == "reset") {
    int clear = 0;
    words >> clear;
    return describeOutcome(connection.resetDisplayConfiguration(static_cast<std::uint8_t>(clear)));
  }
  return "error unknown command " + command;
}

int session(char** argv) {
  privileged_helper::Client connection = privileged_helper::Client::connectToSocket(argv[0]);
  // Connecting returns once a helper has admitted the connection; one
  // answered call shows that it serves it too.
  connection.getVersion();
  std::cout << "ready" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    std::string answer;
    try {
      answer = sessionCommand(connection, line);
    } catch (const std::exception& error) {
      answer = std::string("error ") + error.what();
    }
    std::cout << answer << std::endl;
  }
  return 0;
}

int longRequest(char** argv) {
  const std::int64_t vendor = std::stoll(argv[1]);
  const int changes = std::stoi(argv[2]);
  const std::size_t padding = std::stoul(argv[3]);
  const std::string tag = argv[4];
  protocol::PrivilegedDisplayOverrideRequest request;
  request.enableDisplayResolution = true;
  for (int product = 0; product < changes; ++product) {
    const std::string content = overrideContent(vendor, product, tag, padding);
    request.changes.push_back({vendor, product, protocol::Bytes(content.begin(), content.end())});
  }
  const std::string json = protocol::encodeDisplayOverrideRequest(request);
  Marshaller body;
  body.byteArray(Frame(json.begin(), json.end()));
  body.byteArray(Frame(32, 0));
  const int socket = connectToSocket(argv[0]);
  authenticate(socket);
  // The whole call is in the helper's hands once it has taken every byte.
  sendBytes(socket, methodCall({protocol::kObjectPath, protocol::kInterfaceName, "ApplyDisplayOverrides", "ayay", 1},
                               body.bytes));
  std::cout << "sent" << std::endl;
  std::cout << describe(readAnswer(socket)) << std::endl;
  return 0;
}

int hostile(char** argv) {
  std::cout << runHostileCase(argv[0], argv[1]) << std::endl;
  return 0;
}

int race(char** argv) {
  privileged_helper::Client connection = privileged_helper::Client::connectToSocket(argv[0]);
  const int operations = std::stoi(argv[1]);
  int failed = 0;
  for (int index = 0; index < operations; ++index) {
    const privileged_helper::OperationOutcome outcome =
        index % 2 == 0 ? connection.applyDisplayOverrides(writeRequest(0x2000, index % 4, "race" + std::to_string(index), 0))
                       : connection.removeColorSyncProfiles({"/Library/ColorSync/Profiles/race/victim.icc",
                                                            "/Library/ColorSync/Profiles/race/sub/victim.icc"});
    if (outcome.message) ++failed;
    std::cout << "answered " << index + 1 << '\n' << std::flush;
  }
  std::cout << "done " << operations << " failed " << failed << std::endl;
  return 0;
}

int attackExec(char** argv) {
  const int socket = connectToSocket(argv[0], true);
  const std::string goFile = argv[2];
  std::cout.flush();
  const pid_t child = ::fork();
  if (child == 0) {
    while (!std::filesystem::exists(goFile)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Answer answer = Answer::closed;
    try {
      sendBytes(socket,
                methodCall({protocol::kObjectPath, protocol::kInterfaceName, "ResetDisplayConfiguration", "yay", 100},
                           resetCallBody(1)));
      answer = readAnswer(socket);
    } catch (const std::exception&) {
    }
    std::cout << "child=" << (answer == Answer::methodReturn ? "answered" : "closed") << std::endl;
    ::_exit(0);
  }
  if (socket != kInheritedSocket) {
    ::dup2(socket, kInheritedSocket);
    ::close(socket);
  }
  ::execl(argv[1], argv[1], "hold-inherited", static_cast<char*>(nullptr));
  std::perror("exec");
  return 127;
}

int holdInherited() {
  std::cout << "holding" << std::endl;
  bool admitted = false;
  try {
    authenticate(kInheritedSocket);
    sendBytes(kInheritedSocket, methodCall({protocol::kObjectPath, protocol::kInterfaceName, "GetVersion", "", 1}, {}));
    admitted = readAnswer(kInheritedSocket) == Answer::methodReturn;
  } catch (const std::exception&) {
  }
  std::cout << (admitted ? "admitted" : "refused") << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // Its raw connections need what the client library does on connecting:
  // the helper admits no dumpable process.
  privileged_helper::makeProcessNonDumpable();
  const std::string command = argc > 1 ? argv[1] : "";
  struct Command {
    const char* name;
    int arguments;
    int (*run)(char**);
  };
  const Command commands[] = {
      {"load", 6, load},
      {"session", 1, session},
      {"long-request", 5, longRequest},
      {"hostile", 2, hostile},
      {"race", 2, race},
      {"attack-exec", 3, attackExec},
      {"hold-inherited", 0, [](char**) { return holdInherited(); }},
      {"swap-exe-reset", 2, [](char** arguments) { return swapExecutableAndReset(arguments[0], arguments[1]), 0; }},
      {"queue-then-exec", 2, [](char** arguments) -> int { queueCallThenExec(arguments[0], arguments[1]); }},
      {"forge-sender", 3,
       [](char** arguments) { return forgeSenderInOwnNamespaces(arguments[0], arguments[1], arguments[2]), 0; }},
      {"await-inherited", 0, [](char**) { return awaitInheritedAnswer(), 0; }},
      {"hold-connections", 2, [](char** arguments) { return holdConnections(arguments[0], std::stoi(arguments[1])), 0; }},
      {"large-messages", 3,
       [](char** arguments) {
         return sendLargeMessages(arguments[0], std::stoi(arguments[1]), std::stoul(arguments[2])), 0;
       }},
      {"flood-backlog", 2, [](char** arguments) { return floodBacklog(arguments[0], std::stoi(arguments[1])), 0; }},
      {"time-versions", 2,
       [](char** arguments) { return timeVersionCalls(arguments[0], std::stoi(arguments[1])), 0; }},
      {"flood-descriptors", 2,
       [](char** arguments) { return floodDescriptors(arguments[0], std::stoi(arguments[1])), 0; }},
      {"unread-replies", 2,
       [](char** arguments) { return sendCallsWithoutReading(arguments[0], std::stoul(arguments[1])), 0; }},
  };
  try {
    for (const Command& candidate : commands) {
      if (command == candidate.name && argc == candidate.arguments + 2) return candidate.run(argv + 2);
    }
  } catch (const std::exception& error) {
    std::cout << "error " << error.what() << std::endl;
    return 1;
  }
  std::fprintf(stderr, "usage: see the head of tests/reliability/reliability_peer.cpp\n");
  return 2;
}
