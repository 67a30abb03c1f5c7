/* The one client process a connection serves, admitted by its code
 * signature as the helper admits it: bound to the process through its pidfd
 * and start time, never to a pid read once. */
#ifndef BENCH_FLOORS_ADMITTED_PEER_H
#define BENCH_FLOORS_ADMITTED_PEER_H

#include <sys/types.h>

struct AdmittedPeer {
  pid_t pid;
  uid_t uid;
  int pidfd;
  unsigned long long startTime; /* field 22 of /proc/PID/stat */
};

/* Accepts the next connection on `listening` and admits its peer when the
 * peer's executable is signed as `identifier` by `team`: the connected
 * socket, with the sender's credentials asked for on every message, or -1
 * (the connection closed). */
int acceptAdmittedPeer(int listening, const char* identifier, const char* team, struct AdmittedPeer* peer);

/* Whether a message whose kernel-attached sender is `sender` comes from the
 * admitted process: the same pid, and that process not reaped. */
int isAdmittedSender(const struct AdmittedPeer* peer, pid_t sender);

#endif
