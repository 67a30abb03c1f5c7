/*
 * Bytes from the client pass through one buffer, of which [start, end) is still unread.
 * receiveChecked appends to that range after checking the sender, and the other readers take from
 * its front. After openCheckedStream, authenticateClient must run before receiveMessage; whatever
 * arrived behind the authentication stays in the buffer as the start of the first message.
 */
#define _GNU_SOURCE
#include "bench/floors/checked_stream.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "bench/floors/dbus_framing.h"
#include "bench/floors/protocol_message_sizes.h"

/* Only the pointer to the peer is kept, so the peer must outlive the stream. */
void openCheckedStream(struct CheckedStream* stream, int connection, const struct AdmittedPeer* peer) {
  stream->connection = connection;
  stream->peer = peer;
  stream->start = 0;
  stream->end = 0;
}

static pid_t senderOf(struct msghdr* message) {
  for (struct cmsghdr* header = CMSG_FIRSTHDR(message); header != NULL; header = CMSG_NXTHDR(message, header)) {
    if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS) {
      struct ucred credentials;
      memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
      return credentials.pid;
    }
  }
  return 0;
}

/* One receive appended to the buffer: > 0, 0 at the end, -1. */
static long receiveChecked(struct CheckedStream* stream) {
  /* Moving the unread bytes to the front makes room for the receive, but it also overwrites the
     message that receiveMessage last handed out. */
  if (stream->start > 0) {
    memmove(stream->buffer, stream->buffer + stream->start, stream->end - stream->start);
    stream->end -= stream->start;
    stream->start = 0;
  }
  union {
    struct cmsghdr header;
    unsigned char bytes[CMSG_SPACE(sizeof(struct ucred))];
  } control;
  struct iovec data = {stream->buffer + stream->end, sizeof stream->buffer - stream->end};
  struct msghdr message = {.msg_iov = &data, .msg_iovlen = 1, .msg_control = &control,
                           .msg_controllen = sizeof control};
  ssize_t received;
  do {
    received = recvmsg(stream->connection, &message, MSG_CMSG_CLOEXEC);
  } while (received < 0 && errno == EINTR);
  if (received <= 0) return received == 0 ? 0 : -1;
  /* The check comes before end moves, so bytes from a foreign sender never enter the unread range. */
  if (!isAdmittedSender(stream->peer, senderOf(&message))) return -1;
  stream->end += (size_t)received;
  return received;
}

int authenticateClient(struct CheckedStream* stream) {
  const char* begin;
  /* Each pass searches all the unread bytes again, so an end marker split between two receives is
     still found. */
  while ((begin = memmem(stream->buffer + stream->start, stream->end - stream->start, kClientAuthenticationEnd,
                         sizeof kClientAuthenticationEnd - 1)) == NULL) {
    if (receiveChecked(stream) <= 0) return -1;
  }
  stream->start = (size_t)((const unsigned char*)begin - stream->buffer) + sizeof kClientAuthenticationEnd - 1;
  return send(stream->connection, kServerAuthentication, kServerAuthenticationSize, MSG_NOSIGNAL) ==
                 kServerAuthenticationSize
             ? 0
             : -1;
}

long receiveMessage(struct CheckedStream* stream, const unsigned char** message) {
  size_t size = 0;
  for (;;) {
    const size_t available = stream->end - stream->start;
    if (size == 0 && available >= kDbusFixedHeaderSize) size = dbusMessageSize(stream->buffer + stream->start);
    if (size > sizeof stream->buffer) return -1;
    /* If 60 bytes of a 100-byte message are here, the loop receives again until 100 are; bytes
       beyond them wait for the next call. A close after those 60 is a failure, while a close with
       nothing unread returns 0. */
    if (size > 0 && available >= size) break;
    const long received = receiveChecked(stream);
    if (received <= 0) return received == 0 && available == 0 ? 0 : -1;
  }
  *message = stream->buffer + stream->start;
  stream->start += size;
  return (long)size;
}

/* The static buffer is shared by all calls, so two threads must not send at once. A short send
   counts as a failure. */
int sendMessage(struct CheckedStream* stream, unsigned char type, unsigned fieldsSize, size_t size) {
  static unsigned char message[kCheckedStreamBufferSize];
  const size_t bodyOffset = dbusBodyOffset(fieldsSize);
  if (size < bodyOffset || size > sizeof message) return -1;
  dbusWriteFixedHeader(message, type, fieldsSize, (uint32_t)(size - bodyOffset), 1);
  return send(stream->connection, message, size, MSG_NOSIGNAL) == (ssize_t)size ? 0 : -1;
}

/* Marking everything as read after each receive discards it and gives the next one the whole
   buffer. */
int waitForClose(struct CheckedStream* stream) {
  long received;
  while ((received = receiveChecked(stream)) > 0) stream->start = stream->end;
  return (int)received;
}
