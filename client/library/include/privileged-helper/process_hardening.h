#pragma once

#include <privileged-helper/language_version.h>

#include <privileged-helper/export.h>

namespace privileged_helper {

// Makes the calling process non-dumpable (PR_SET_DUMPABLE 0): processes of
// the same user can then no longer attach to it with ptrace or read and
// write its memory through /proc, so none of them can take over a connection
// that the helper admitted or an authorization that polkit granted to it.
// It also turns off core dumps and makes the process's /proc files root's.
// Client's connect functions call it, since the helper admits no dumpable
// process; an application may call it earlier. Throws
// ClientError (failed) when the system refuses.
PRIVILEGED_HELPER_CLIENT_EXPORT void makeProcessNonDumpable();

}  // namespace privileged_helper
