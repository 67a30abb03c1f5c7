#include "tests/reliability/resource_floods.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include <privileged-helper/client.h>

#include "protocol/bus_names.h"
#include "tests/support/raw_bus.h"

namespace reliability {
namespace {

using namespace test_support;
using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

void allowAllDescriptors() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) fail("setrlimit");
}

void waitForEndOfInput() {
  for (std::string line; std::getline(std::cin, line);) {
  }
}

// Non-blocking connections to one socket, each watched for the helper's close.
class PendingConnections {
 public:
  explicit PendingConnections(const std::string& socketPath) : poller_(::epoll_create1(EPOLL_CLOEXEC)) {
    if (poller_ < 0) fail("epoll_create1");
    address_.sun_family = AF_UNIX;
    std::snprintf(address_.sun_path, sizeof address_.sun_path, "%s", socketPath.c_str());
  }

  // false when the backlog is full.
  bool connectOne() {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) fail("socket");
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) {
      const int error = errno;
      ::close(fd);
      if (error == EAGAIN) return false;
      errno = error;
      fail("connect");
    }
    epoll_event closed{};
    closed.events = EPOLLIN | EPOLLRDHUP;
    closed.data.fd = fd;
    if (::epoll_ctl(poller_, EPOLL_CTL_ADD, fd, &closed) != 0) fail("epoll_ctl");
    return true;
  }

  // Closes the connections that the helper closed within `milliseconds`; how many.
  int closeClosed(int milliseconds) {
    epoll_event events[256];
    const int count = ::epoll_wait(poller_, events, 256, milliseconds);
    for (int index = 0; index < count; ++index) ::close(events[index].data.fd);
    return std::max(count, 0);
  }

 private:
  int poller_;
  sockaddr_un address_{};
};

bool inputEnded() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  if (::poll(&input, 1, 0) <= 0) return false;
  char buffer[256];
  return ::read(STDIN_FILENO, buffer, sizeof buffer) <= 0;
}

Frame callOf(const std::string& member, std::uint32_t serial) {
  return methodCall({protocol::kObjectPath, protocol::kInterfaceName, member, "", serial}, {});
}

// Counts the flooding threads that have made their first attempt.
class FirstAttempts {
 public:
  explicit FirstAttempts(int threads) : waiting_(threads) {}
  void made() {
    std::lock_guard guard(mutex_);
    --waiting_;
    allMade_.notify_all();
  }
  void waitForAll() {
    std::unique_lock guard(mutex_);
    allMade_.wait(guard, [&] { return waiting_ <= 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable allMade_;
  int waiting_;
};

// One connection after another, each calling with the descriptors until the
// helper closes it.
void callWithDescriptors(const std::string& socketPath, const std::vector<int>& descriptors,
                         std::atomic<int>& answered, std::atomic<int>& closed, const std::atomic<bool>& stop,
                         FirstAttempts& attempts) {
  bool first = true;
  while (!stop) {
    try {
      RawBusConnection connection(socketPath);
      while (!stop) {
        connection.sendCall("GetVersion", "", {}, descriptors);
        if (std::exchange(first, false)) attempts.made();
        if (readAnswer(connection.descriptor()) != Answer::methodReturn) break;
        ++answered;
      }
    } catch (const std::exception&) {
    }
    if (std::exchange(first, false)) attempts.made();
    if (!stop) ++closed;
  }
}

}  // namespace

void floodBacklog(const std::string& socketPath, int connections) {
  allowAllDescriptors();
  PendingConnections pending(socketPath);
  int missing = connections;
  long connected = 0;
  long full = 0;
  bool announced = false;
  while (!inputEnded()) {
    for (; missing > 0; --missing, ++connected) {
      if (!pending.connectOne()) {
        ++full;
        break;
      }
    }
    if (!announced && (connected >= connections || full > 0)) {
      std::cout << "flooding" << std::endl;
      announced = true;
    }
    // A connection refused by the full backlog is tried again a moment later.
    missing += pending.closeClosed(missing > 0 ? 1 : 100);
  }
  std::cout << "connected " << connected << " refused by the full backlog " << full << std::endl;
}

void timeVersionCalls(const std::string& socketPath, int calls) {
  int answered = 0;
  double slowest = 0;
  std::vector<std::string> failures;
  for (int call = 0; call < calls; ++call) {
    const Clock::time_point start = Clock::now();
    try {
      privileged_helper::Client::connectToSocket(socketPath).getVersion();
      ++answered;
    } catch (const std::exception& error) {
      failures.emplace_back(error.what());
    }
    slowest = std::max(slowest, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::cout << "answered " << answered << " failed " << failures.size() << std::endl;
  std::cout << "slowest " << static_cast<long>(slowest) << std::endl;
  for (const std::string& failure : failures) std::cout << failure << std::endl;
}

void floodDescriptors(const std::string& socketPath, int connections) {
  const int passed = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (passed < 0) fail("open /dev/null");
  const std::vector<int> descriptors(253, passed);  // the most one message may carry
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::atomic<int> closed{0};
  FirstAttempts attempts(connections);
  std::vector<std::thread> threads;
  for (int index = 0; index < connections; ++index) {
    threads.emplace_back(
        [&] { callWithDescriptors(socketPath, descriptors, answered, closed, stop, attempts); });
  }
  attempts.waitForAll();
  std::cout << "flooding" << std::endl;
  waitForEndOfInput();
  stop = true;
  for (std::thread& thread : threads) thread.join();
  std::cout << "answered " << answered << " closed " << closed << std::endl;
}

void sendCallsWithoutReading(const std::string& socketPath, std::size_t bytes) {
  const int socket = connectToSocket(socketPath);
  authenticate(socket);
  Frame calls;
  for (std::uint32_t serial = 1; calls.size() < 64 * 1024; ++serial) {
    const Frame call = callOf(serial % 2 == 0 ? "GetVersion" : "GetExecutableIdentity", serial);
    calls.insert(calls.end(), call.begin(), call.end());
  }
  const timeval patience{2, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  std::size_t sent = 0;
  std::size_t offset = 0;
  while (sent < bytes) {
    const ssize_t count = ::send(socket, calls.data() + offset, calls.size() - offset, MSG_NOSIGNAL);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;  // the helper took nothing for two seconds
    sent += static_cast<std::size_t>(count);
    offset = (offset + static_cast<std::size_t>(count)) % calls.size();
  }
  std::cout << "sent " << sent << std::endl;
  waitForEndOfInput();
  ::close(socket);
}

}  // namespace reliability
