#pragma once

#include <sys/types.h>

#include <cstddef>

namespace bench {

// The floor of a warm round trip: a Unix stream socket between this process
// and a forked one that answers every GetVersion-sized message with a
// reply-sized one, with nothing else on either side.
class RawSocketExchange {
 public:
  RawSocketExchange();
  ~RawSocketExchange();
  RawSocketExchange(const RawSocketExchange&) = delete;
  RawSocketExchange& operator=(const RawSocketExchange&) = delete;

  // Sends one call-sized message and waits for the whole reply.
  void roundTrip();

 private:
  int socket_ = -1;
  pid_t answerer_ = -1;
};

// Writes and reads exactly `size` bytes; throw std::runtime_error on failure
// or an early end.
void writeFully(int fd, const void* bytes, std::size_t size);
void readFully(int fd, void* bytes, std::size_t size);

}  // namespace bench
