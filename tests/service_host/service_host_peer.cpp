// service-host-peer SOCKET: a scriptable client for the end-to-end tests,
// signed like the real client. It reads one command a line from standard
// input and answers each with one line:
//   open NAME        connect (answers "ok" or "error: ...")
//   version NAME     call GetVersion (the version or "error: ...")
//   close NAME       close the connection ("ok")
//   sent-reset       on a connection of its own, sends
//                    ResetDisplayConfiguration(0) and answers "sent" once the
//                    helper has read all of it (the reply is not awaited)
//   raw-open         opens a connection of its own (as sent-reset does) and
//                    calls GetVersion on it ("ok" once answered)
//   pass-descriptors N
//                    on the last connection of raw-open, calls GetVersion
//                    with N descriptors passed along ("answered" or "closed")
//   close-sent       closes the connections of sent-reset and raw-open ("ok")
//   fork-reset       on a connection of its own: GetVersion, then a forked
//                    child sends ResetDisplayConfiguration(1) through the same
//                    socket; answers "child=<answered|closed> parent=<answered|closed>"
//   orphan-connection
//                    a child process connects and is answered GetVersion,
//                    forks a grandchild that keeps the socket and says
//                    nothing, and exits; the answer, "orphan=closed", comes
//                    from the grandchild once the helper has closed the
//                    connection (or "error: ..." when the child failed)
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <iostream>
#include <list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <privileged-helper/client.h>
#include <privileged-helper/process_hardening.h>

#include "tests/support/raw_bus.h"

namespace {

using test_support::Answer;
using test_support::RawBusConnection;
using test_support::readAnswer;
using test_support::resetCallBody;

const char* outcome(bool answered) { return answered ? "answered" : "closed"; }

bool callVersion(RawBusConnection& connection) {
  try {
    connection.sendCall("GetVersion", "", {});
    return readAnswer(connection.descriptor()) != Answer::closed;
  } catch (const std::exception&) {
    return false;
  }
}

std::string forkReset(const std::string& socketPath) {
  RawBusConnection connection(socketPath);
  if (!callVersion(connection)) return "error: the parent was not answered";
  std::cout.flush();
  const pid_t child = ::fork();
  if (child == 0) {
    bool answered = false;
    try {
      connection.sendCall("ResetDisplayConfiguration", "yay", resetCallBody(1));
      answered = readAnswer(connection.descriptor()) != Answer::closed;
    } catch (const std::exception&) {
    }
    ::_exit(answered ? 1 : 0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  const bool childAnswered = WIFEXITED(status) && WEXITSTATUS(status) == 1;
  return std::string("child=") + outcome(childAnswered) + " parent=" + outcome(callVersion(connection));
}

// Sends a reset and waits until the helper has taken every byte of it off
// the socket, so that the call is in the helper before this peer may go.
std::string sendResetUnanswered(RawBusConnection& connection) {
  connection.sendCall("ResetDisplayConfiguration", "yay", resetCallBody(0));
  for (int unread = 1; unread > 0;) {
    if (::ioctl(connection.descriptor(), SIOCOUTQ, &unread) != 0) return "error: SIOCOUTQ";
    if (unread > 0) ::usleep(1000);
  }
  return "sent";
}

std::string openRaw(std::list<RawBusConnection>& raw, const std::string& socketPath) {
  return callVersion(raw.emplace_back(socketPath)) ? "ok" : "error: not answered";
}

std::string passDescriptors(RawBusConnection& connection, int count) {
  std::vector<int> descriptors;
  for (int index = 0; index < count; ++index) descriptors.push_back(STDIN_FILENO);
  connection.sendCall("GetVersion", "", {}, descriptors);
  try {
    return outcome(readAnswer(connection.descriptor()) != Answer::closed);
  } catch (const std::exception&) {
    return outcome(false);  // reset by the helper
  }
}

// Waits until the other end of socket closes, then says so on standard output.
[[noreturn]] void reportClose(int socket) {
  char byte = 0;
  for (;;) {
    const ssize_t count = ::recv(socket, &byte, 1, 0);
    if (count == 0 || (count < 0 && errno != EINTR)) break;
  }
  std::cout << "orphan=closed" << std::endl;
  ::_exit(0);
}

std::string orphanConnection(const std::string& socketPath) {
  std::cout.flush();
  const pid_t admitted = ::fork();
  if (admitted == 0) {
    try {
      RawBusConnection connection(socketPath);
      if (!callVersion(connection)) ::_exit(1);
      if (::fork() == 0) reportClose(connection.descriptor());
      ::_exit(0);
    } catch (const std::exception&) {
      ::_exit(1);
    }
  }
  int status = 0;
  while (::waitpid(admitted, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "error: the child was not answered";
}

struct Connections {
  std::map<std::string, privileged_helper::Client> clients;
  std::list<RawBusConnection> raw;
};

std::string run(const std::string& socketPath, Connections& connections, const std::string& command,
                const std::string& name) {
  if (command == "open") {
    connections.clients.insert_or_assign(name, privileged_helper::Client::connectToSocket(socketPath));
    return "ok";
  }
  if (command == "version") return std::to_string(connections.clients.at(name).getVersion());
  if (command == "close") {
    connections.clients.erase(name);
    return "ok";
  }
  if (command == "sent-reset") return sendResetUnanswered(connections.raw.emplace_back(socketPath));
  if (command == "raw-open") return openRaw(connections.raw, socketPath);
  if (command == "pass-descriptors") {
    return connections.raw.empty() ? "error: no raw-open" : passDescriptors(connections.raw.back(), std::stoi(name));
  }
  if (command == "close-sent") {
    connections.raw.clear();
    return "ok";
  }
  if (command == "fork-reset") return forkReset(socketPath);
  if (command == "orphan-connection") return orphanConnection(socketPath);
  return "error: unknown command " + command;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: service-host-peer SOCKET\n";
    return 2;
  }
  // Its raw connections need what the client library does on connecting:
  // the helper admits no dumpable process.
  privileged_helper::makeProcessNonDumpable();
  Connections connections;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command;
    std::string name;
    words >> command >> name;
    try {
      const std::string answer = run(argv[1], connections, command, name);
      if (!answer.empty()) std::cout << answer << std::endl;
    } catch (const std::exception& error) {
      std::cout << "error: " << error.what() << std::endl;
    }
  }
  return 0;
}
