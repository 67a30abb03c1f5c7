/*
 * Chains start-up, admission and authentication in that order, each step using what the one before
 * filled in, and returns -1 at the first failure.
 */
#include "bench/floors/first_client.h"

int startAndAdmitFirstClient(struct ServiceIdentity* identity, struct AdmittedPeer* peer,
                             struct CheckedStream* stream) {
  const int listening = startService(identity);
  if (listening < 0) return -1;
  const int connection = acceptAdmittedPeer(listening, identity->clientIdentifier, identity->teamIdentifier, peer);
  if (connection < 0) return -1;
  openCheckedStream(stream, connection, peer);
  return authenticateClient(stream);
}
