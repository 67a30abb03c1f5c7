#include "platform/ipc/close_on_exec_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "protocol/platform_error.h"

#if defined(__SANITIZE_THREAD__)
#define HELPER_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define HELPER_THREAD_SANITIZER 1
#endif
#endif

namespace platform::ipc {

helper::FileDescriptor closeOnExecCopy(int fd) {
  helper::FileDescriptor copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy.isOpen()) {
    throw protocol::PlatformError::fromErrno("Unable to duplicate the peer socket", errno);
  }
#ifdef HELPER_THREAD_SANITIZER
  // The thread sanitizer does not see copies made by fcntl, so it would take
  // this number for whatever descriptor last had it, and a write here would
  // not order, for it, what the writer did before against the reader on the
  // other end. dup3, which it sees, puts the same socket under the same
  // number again (still closed on exec), and the sanitizer then knows it.
  if (::dup3(fd, copy.get(), O_CLOEXEC) < 0) {
    throw protocol::PlatformError::fromErrno("Unable to duplicate the peer socket", errno);
  }
#endif
  return copy;
}

}  // namespace platform::ipc
