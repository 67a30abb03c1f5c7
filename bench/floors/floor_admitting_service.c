/* floor-admitting-service: the least that a service doing the helper's
 * required work can be, in C with the helper's libraries (OpenSSL,
 * libsystemd). Started by socket activation, it reads its own code signature
 * and hashes its whole executable (bench/run gives it a copy as large as the
 * installed helper, signed as the helper), logs its start, accepts one
 * connection and admits the client by its signature with the helper's
 * checks, answers the client's authentication, and then answers every call
 * with a GetVersion reply, checking the sender of every message, until the
 * client closes. The same-work floor of the cold start, the warm round trip
 * and the memory after start. */
#include "bench/floors/dbus_framing.h"
#include "bench/floors/first_client.h"
#include "bench/floors/protocol_message_sizes.h"

int main(void) {
  static struct CheckedStream stream;
  struct ServiceIdentity identity;
  struct AdmittedPeer peer;
  if (startAndAdmitFirstClient(&identity, &peer, &stream) != 0) return 1;
  const unsigned char* call;
  long received;
  while ((received = receiveMessage(&stream, &call)) > 0) {
    if (sendMessage(&stream, kDbusMethodReturn, kGetVersionReplyFieldsSize, kGetVersionReplySize) != 0) return 1;
  }
  return received == 0 ? 0 : 1;
}
