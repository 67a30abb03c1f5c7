#include "tests/reliability/connection_pressure.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "protocol/bus_names.h"
#include "tests/support/raw_bus.h"

namespace reliability {
namespace {

using namespace test_support;

Frame text(const std::string& characters) { return Frame(characters.begin(), characters.end()); }

Frame call(const std::string& member, const std::string& signature, const Frame& body) {
  return methodCall({protocol::kObjectPath, protocol::kInterfaceName, member, signature, 1}, body);
}

// An override request of `size` bytes in all, header included.
Frame requestOfSize(std::size_t size) {
  const auto withRequest = [](std::size_t requestSize) {
    Marshaller body;
    body.byteArray(Frame(requestSize, '['));
    body.byteArray(Frame(32, 0));
    return call("ApplyDisplayOverrides", "ayay", body.bytes);
  };
  const std::size_t empty = withRequest(0).size();
  return withRequest(size > empty ? size - empty : 0);
}

// What came of one call: "answered", "error", "closed" (also when the
// helper closed the connection while the call was still being sent) or
// "pending" (a read that gives up after a while gave up).
std::string outcomeOf(int socket, const Frame& request) {
  Frame begin = text("BEGIN\r\n");
  begin.insert(begin.end(), request.begin(), request.end());
  try {
    sendBytes(socket, authenticationRequest());
  } catch (const std::exception&) {
    return "closed";
  }
  try {
    if (readAuthenticationAnswer(socket) != Answer::methodReturn) return "closed";
  } catch (const std::exception&) {
    return "pending";
  }
  try {
    sendBytes(socket, begin);
  } catch (const std::exception&) {
    return "closed";
  }
  try {
    return describe(readAnswer(socket));
  } catch (const std::exception&) {
    return "pending";
  }
}

// Runs one call per connection, each on a thread of its own; the outcomes by name.
std::map<std::string, int> callOnEach(const std::vector<int>& sockets, const Frame& request) {
  std::map<std::string, int> outcomes;
  std::mutex mutex;
  std::vector<std::thread> threads;
  for (const int socket : sockets) {
    threads.emplace_back([&, socket] {
      const std::string outcome = outcomeOf(socket, request);
      std::lock_guard guard(mutex);
      ++outcomes[outcome];
    });
  }
  for (std::thread& thread : threads) thread.join();
  return outcomes;
}

std::vector<int> connectMany(const std::string& socketPath, int count) {
  std::vector<int> sockets;
  for (int index = 0; index < count; ++index) sockets.push_back(connectToSocket(socketPath));
  return sockets;
}

}  // namespace

void holdConnections(const std::string& socketPath, int count) {
  const std::vector<int> sockets = connectMany(socketPath, count);
  const timeval patience{5, 0};
  for (const int socket : sockets) ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  std::map<std::string, int> outcomes = callOnEach(sockets, call("GetVersion", "", {}));
  std::cout << "answered " << outcomes["answered"] << " closed " << outcomes["closed"] << " pending "
            << outcomes["pending"] << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
  }
  for (const int socket : sockets) ::close(socket);
}

void sendLargeMessages(const std::string& socketPath, int count, std::size_t size) {
  const std::vector<int> sockets = connectMany(socketPath, count);
  std::map<std::string, int> outcomes = callOnEach(sockets, requestOfSize(size));
  std::cout << "answered " << outcomes["answered"] << " error " << outcomes["error"] << " closed "
            << outcomes["closed"] << std::endl;
  for (const int socket : sockets) ::close(socket);
}

}  // namespace reliability
