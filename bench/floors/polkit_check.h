/* One polkit CheckAuthorization for an admitted peer, as the helper asks it:
 * a new system-bus connection (the helper's first check opens one too), the
 * peer as a unix-process subject (pid, start time, uid), no details, and
 * user interaction allowed. */
#ifndef BENCH_FLOORS_POLKIT_CHECK_H
#define BENCH_FLOORS_POLKIT_CHECK_H

#include "bench/floors/admitted_peer.h"

/* 0 when polkit grants `actionId` to the peer; -1 otherwise. */
int polkitGrants(const struct AdmittedPeer* peer, const char* actionId);

#endif
