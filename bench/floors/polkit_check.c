/*
 * Makes one blocking call to polkit over its own connection and reduces the answer to 0 or -1. A
 * negative result skips the steps after it, so a failed call ends like a refusal, and both
 * releases run on every path.
 */
#include "bench/floors/polkit_check.h"

#include <stdint.h>
#include <systemd/sd-bus.h>

enum { kAllowUserInteraction = 1 };

int polkitGrants(const struct AdmittedPeer* peer, const char* actionId) {
  sd_bus* bus = NULL;
  sd_bus_message* reply = NULL;
  int authorized = 0, challenge = 0;
  int result = sd_bus_open_system(&bus);
  if (result >= 0) {
    /* The 3 counts the subject's dictionary entries and the 0 the details. The casts matter
       because variadic arguments must have exactly the widths that u, t and i name. */
    result = sd_bus_call_method(bus, "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
                                "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization", NULL, &reply,
                                "(sa{sv})sa{ss}us", "unix-process", 3, "pid", "u", (uint32_t)peer->pid, "start-time",
                                "t", (uint64_t)peer->startTime, "uid", "i", (int32_t)peer->uid, actionId, 0,
                                kAllowUserInteraction, "");
  }
  if (result >= 0) result = sd_bus_message_enter_container(reply, 'r', "bba{ss}");
  if (result >= 0) result = sd_bus_message_read(reply, "bb", &authorized, &challenge);
  sd_bus_message_unref(reply);
  sd_bus_close_unref(bus);
  return result >= 0 && authorized ? 0 : -1;
}
