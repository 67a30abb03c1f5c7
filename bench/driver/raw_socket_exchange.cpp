/*
 * A round trip sends a zero-filled call over a Unix stream socket and blocks until a forked child
 * has sent back a zero-filled reply. The constructor makes the socket pair and the child,
 * roundTrip drives them, and the destructor ends both. The two processes move data through
 * writeFully and readFully with the same two sizes, so they stay in step without any framing.
 */
#include "bench/driver/raw_socket_exchange.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include "bench/floors/protocol_message_sizes.h"

namespace bench {
namespace {

// Runs in the child until readFully throws at the end of the stream. _exit then skips the exit
// handlers and the stdio buffers inherited from the parent.
[[noreturn]] void answerUntilClosed(int socket) {
  char call[kGetVersionCallSize];
  const char reply[kGetVersionReplySize] = {};
  try {
    for (;;) {
      readFully(socket, call, sizeof call);
      writeFully(socket, reply, sizeof reply);
    }
  } catch (const std::runtime_error&) {
    ::_exit(0);  // the other side closed
  }
}

}  // namespace

void writeFully(int fd, const void* bytes, std::size_t size) {
  const auto* next = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t sent = ::write(fd, next, size);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) throw std::runtime_error(std::string("write: ") + std::strerror(errno));
    next += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

void readFully(int fd, void* bytes, std::size_t size) {
  auto* next = static_cast<char*>(bytes);
  while (size > 0) {
    const ssize_t got = ::read(fd, next, size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error(std::string("read: ") + std::strerror(errno));
    if (got == 0) throw std::runtime_error("read: the other side closed");
    next += got;
    size -= static_cast<std::size_t>(got);
  }
}

RawSocketExchange::RawSocketExchange() {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    throw std::runtime_error(std::string("socketpair: ") + std::strerror(errno));
  }
  answerer_ = ::fork();
  if (answerer_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (answerer_ == 0) {
    // Keep nothing else open: a copy of a connection to the helper held here
    // would keep the helper from ever seeing it closed.
    ::close_range(3, static_cast<unsigned>(pair[1]) - 1, 0);
    ::close_range(static_cast<unsigned>(pair[1]) + 1, ~0u, 0);
    answerUntilClosed(pair[1]);
  }
  ::close(pair[1]);
  // With the parent's copy of pair[1] closed, a child that dies shows up as an end of stream
  // instead of a read that never returns.
  socket_ = pair[0];
}

// The socket must close first: that ends the child's loop, which waitpid waits for.
RawSocketExchange::~RawSocketExchange() {
  ::close(socket_);
  ::waitpid(answerer_, nullptr, 0);
}

void RawSocketExchange::roundTrip() {
  const char call[kGetVersionCallSize] = {};
  char reply[kGetVersionReplySize];
  writeFully(socket_, call, sizeof call);
  readFully(socket_, reply, sizeof reply);
}

}  // namespace bench
