/* What an admitted client sends, read as the helper reads it: every receive
 * carries its sender's credentials, and bytes count only when they come from
 * the admitted process, still alive. Messages are delimited as D-Bus
 * delimits them. */
#ifndef BENCH_FLOORS_CHECKED_STREAM_H
#define BENCH_FLOORS_CHECKED_STREAM_H

#include <stddef.h>

#include "bench/floors/admitted_peer.h"

enum { kCheckedStreamBufferSize = 64 * 1024 };

struct CheckedStream {
  int connection;
  const struct AdmittedPeer* peer;
  unsigned char buffer[kCheckedStreamBufferSize];
  size_t start; /* received bytes not yet taken: buffer[start, end) */
  size_t end;
};

void openCheckedStream(struct CheckedStream* stream, int connection, const struct AdmittedPeer* peer);

/* Reads the client's authentication up to its "BEGIN" and answers that it is
 * accepted, as sd-bus does on a peer-to-peer connection: 0, or -1. */
int authenticateClient(struct CheckedStream* stream);

/* The next whole message: its size, with its bytes at *message until the
 * next call; 0 when the client closed; -1 on a failure or a foreign sender. */
long receiveMessage(struct CheckedStream* stream, const unsigned char** message);

/* Sends a message of `size` bytes of `type` (dbus_framing.h) whose header
 * fields take `fieldsSize` bytes: 0, or -1. */
int sendMessage(struct CheckedStream* stream, unsigned char type, unsigned fieldsSize, size_t size);

/* Reads until the client closes: 0, or -1. */
int waitForClose(struct CheckedStream* stream);

#endif
