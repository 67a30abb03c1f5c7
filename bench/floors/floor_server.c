/* floor-server: the least a socket-activated service can be. Started with the
 * listening socket as descriptor 3 (LISTEN_FDS=1), it accepts one connection,
 * answers its first message with as many bytes as the helper's GetVersion
 * reply, waits for the peer to close and exits 0. The cold-start and
 * idle-memory floors of the benchmarks. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/floors/protocol_message_sizes.h"

enum { kListeningSocket = 3, kBufferSize = 4096 };

static int fail(const char* what) {
  fprintf(stderr, "floor-server: %s: %s\n", what, strerror(errno));
  return 1;
}

int main(void) {
  static char buffer[kBufferSize];
  const int connection = accept(kListeningSocket, NULL, NULL);
  if (connection < 0) return fail("accept");
  if (read(connection, buffer, sizeof buffer) <= 0) return fail("read");
  memset(buffer, 0, kGetVersionReplySize);
  if (write(connection, buffer, kGetVersionReplySize) != kGetVersionReplySize) return fail("write");
  while (read(connection, buffer, sizeof buffer) > 0) {
  }
  return 0;
}
