/* floor-applying-service: the same-work floor of a cold apply, from call to
 * reply: what floor-admitting-service does up to the first call (start-up,
 * admission, authentication), then, for its one call, one polkit check for
 * the client and the file sequence of one override file (override_file.h),
 * and the reply. The request's bytes stand in for the property list that the
 * helper decodes from them and checks; that CPU work is the subject of the
 * N-overrides figure. */
#include <stdio.h>

#include "bench/floors/dbus_framing.h"
#include "bench/floors/first_client.h"
#include "bench/floors/override_file.h"
#include "bench/floors/polkit_check.h"
#include "bench/floors/protocol_message_sizes.h"

static const char kRightSuffix[] = ".modify-system-display-configuration";

/* The request: the first byte array of the call's body. */
static int requestOf(const unsigned char* call, long size, const unsigned char** request, size_t* requestSize) {
  const size_t body = dbusBodyOffset(dbusReadUint32(call + 12));
  if ((size_t)size < body + 4) return -1;
  *requestSize = dbusReadUint32(call + body);
  *request = call + body + 4;
  return *requestSize <= (size_t)size - body - 4 ? 0 : -1;
}

static int apply(const struct ServiceIdentity* identity, const struct AdmittedPeer* peer, const unsigned char* call,
                 long size) {
  char actionId[sizeof identity->identifier + sizeof kRightSuffix];
  snprintf(actionId, sizeof actionId, "%s%s", identity->identifier, kRightSuffix);
  const unsigned char* request;
  size_t requestSize;
  if (polkitGrants(peer, actionId) != 0) {
    fprintf(stderr, "floor-applying-service: polkit did not grant %s\n", actionId);
    return -1;
  }
  return requestOf(call, size, &request, &requestSize) == 0
             ? writeOverride(kFloorOverrideRoot, 0, 0, request, requestSize)
             : -1;
}

int main(void) {
  static struct CheckedStream stream;
  struct ServiceIdentity identity;
  struct AdmittedPeer peer;
  const unsigned char* call;
  const long size = startAndAdmitFirstClient(&identity, &peer, &stream) == 0 ? receiveMessage(&stream, &call) : -1;
  if (size <= 0 || apply(&identity, &peer, call, size) != 0 ||
      sendMessage(&stream, kDbusMethodReturn, kApplyReplyFieldsSize, kApplyReplySize) != 0) {
    return 1;
  }
  return waitForClose(&stream) == 0 ? 0 : 1;
}
