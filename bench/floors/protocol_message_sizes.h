/* What the helper's protocol puts on the wire, as sd-bus frames it on a
 * peer-to-peer connection (seen with strace on the helper's socket): the
 * client's authentication and the server's answer, and the header fields and
 * body of each message the benchmarks send. The floors move exactly as many
 * bytes, in as many round trips, as the helper's connection does. */
#ifndef BENCH_FLOORS_PROTOCOL_MESSAGE_SIZES_H
#define BENCH_FLOORS_PROTOCOL_MESSAGE_SIZES_H

/* sd-bus sends its whole authentication in one write and waits for the
 * answer before it sends its first call: one round trip. */
#define kClientAuthentication "\0AUTH EXTERNAL\r\nDATA\r\nBEGIN\r\n"
#define kClientAuthenticationEnd "BEGIN\r\n"
#define kServerAuthentication "DATA\r\nOK 00000000000000000000000000000000\r\n"
enum {
  kClientAuthenticationSize = sizeof kClientAuthentication - 1,
  kServerAuthenticationSize = sizeof kServerAuthentication - 1,
};

/* Header fields: path, interface and member (and the signature when there
 * is a body) of a call; reply serial and signature of a reply. The body of
 * an ApplyDisplayOverrides call holds two byte arrays, each a length (aligned
 * to 4) and the bytes: the request and the authorization. */
enum {
  kGetVersionCallFieldsSize = 107,
  kGetVersionReplyFieldsSize = 15,
  kApplyCallFieldsSize = 130,
  kApplyReplyFieldsSize = 17,
  kAuthorizationSize = 32,
};

/* Whole messages: the fixed header of 16 bytes, the fields padded to 8, the
 * body (a GetVersion reply carries an int64; an ApplyDisplayOverrides reply
 * without a message carries false, "" and 0). */
enum { kGetVersionCallSize = 128, kGetVersionReplySize = 40, kApplyReplySize = 56 };

#endif
