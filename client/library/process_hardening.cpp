/*
 * Clears the process's dumpable flag with prctl and turns a refusal into a ClientError that
 * carries the errno value.
 */
#include <privileged-helper/process_hardening.h>

#include <sys/prctl.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <privileged-helper/client_error.h>

namespace privileged_helper {

void makeProcessNonDumpable() {
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
    // Saved first, because building the message may change errno.
    const int error = errno;
    throw ClientError(ClientError::Reason::failed, error,
                      std::string("Unable to make the process non-dumpable: ") + std::strerror(error));
  }
}

}  // namespace privileged_helper
