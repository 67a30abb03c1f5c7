/* Everything the helper does before it can answer a client's first call:
 * its start-up (service_start.h), the admission of the first client that
 * connects (admitted_peer.h) and that client's authentication
 * (checked_stream.h). */
#ifndef BENCH_FLOORS_FIRST_CLIENT_H
#define BENCH_FLOORS_FIRST_CLIENT_H

#include "bench/floors/admitted_peer.h"
#include "bench/floors/checked_stream.h"
#include "bench/floors/service_start.h"

/* 0 with `stream` open on the admitted client, or -1. */
int startAndAdmitFirstClient(struct ServiceIdentity* identity, struct AdmittedPeer* peer,
                             struct CheckedStream* stream);

#endif
