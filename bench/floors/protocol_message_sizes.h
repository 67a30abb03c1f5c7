/* The sizes of a GetVersion call and of its reply as sd-bus frames them on a
 * peer-to-peer connection (seen with strace on the helper's socket): the
 * floors move exactly as many bytes as the helper's warm round trip. */
#ifndef BENCH_FLOORS_PROTOCOL_MESSAGE_SIZES_H
#define BENCH_FLOORS_PROTOCOL_MESSAGE_SIZES_H

enum { kGetVersionCallSize = 128, kGetVersionReplySize = 40 };

#endif
