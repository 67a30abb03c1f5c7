/*
 * Provides the Unix stream socket on which a service listens. The socket that systemd passed on
 * activation is taken if there is one; otherwise a new one is bound at the service's path, after a
 * dead socket file there has been probed and removed. On both ways credential passing is switched
 * on before the descriptor goes to the caller. Failures at each step are thrown as PlatformError.
 */
#include "platform/ipc/listening_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "protocol/platform_error.h"
#include "protocol/bus_names.h"

namespace platform::ipc {
namespace {

using protocol::PlatformError;

sockaddr_un socketAddress(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The terminating null needs a byte too: with Linux's 108-byte sun_path, a path of 107
  // characters fits and one of 108 is refused.
  if (path.size() >= sizeof(address.sun_path)) {
    throw PlatformError("Socket path is too long: " + path);
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

// Credentials must travel with every byte a peer sends, including bytes sent
// before accept() returns; the flag on the listening socket arranges both.
void passCredentials(int fd) {
  const int enable = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &enable, sizeof enable) != 0) {
    throw PlatformError::fromErrno("Unable to enable credential passing", errno);
  }
}

helper::FileDescriptor activatedSocket(const std::string& serviceName) {
  // The argument 1 clears the activation variables from the environment, so a second call would
  // find no sockets and child processes do not inherit them.
  const int count = sd_listen_fds(1);
  if (count < 0) {
    // The sd_ functions return the error as a negative number instead of setting errno.
    throw PlatformError::fromErrno("Unable to take the activation sockets", -count);
  }
  if (count == 0) {
    return helper::FileDescriptor();
  }
  helper::FileDescriptor fd(SD_LISTEN_FDS_START);
  if (count != 1) {
    throw PlatformError("Expected one activation socket, got " + std::to_string(count));
  }
  const std::string path = protocol::serviceSocketPath(serviceName);
  // A mismatch gives 0 and a failed check a negative number; both are refused. The length 0 has
  // path compared as a null-terminated string.
  if (sd_is_socket_unix(fd.get(), SOCK_STREAM, 1, path.c_str(), 0) <= 0) {
    throw PlatformError("The activation socket is not a listening stream socket at " + path);
  }
  return fd;
}

bool someoneListensAt(const sockaddr_un& address) {
  helper::FileDescriptor probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe.isOpen()) {
    throw PlatformError::fromErrno("Unable to create a socket", errno);
  }
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return true;
  }
  // Only this error shows a socket file with no listener behind it. Others, such as a lack of
  // permission, prove nothing, so they throw and the file is kept.
  if (errno == ECONNREFUSED) {
    return false;
  }
  throw PlatformError::fromErrno(std::string("Unable to probe ") + address.sun_path, errno);
}

void removeStaleSocket(const std::string& path, const sockaddr_un& address) {
  struct stat status {};
  // lstat() judges a symbolic link itself, so a link is refused below as no socket instead of
  // being followed.
  if (::lstat(path.c_str(), &status) != 0) {
    if (errno == ENOENT) {
      return;
    }
    throw PlatformError::fromErrno("Unable to inspect " + path, errno);
  }
  if (!S_ISSOCK(status.st_mode)) {
    throw PlatformError(path + " exists and is not a socket");
  }
  if (someoneListensAt(address)) {
    throw PlatformError("Another process already listens at " + path);
  }
  // A file that has vanished since the check is the result wanted here.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    throw PlatformError::fromErrno("Unable to remove the stale socket " + path, errno);
  }
}

}  // namespace

helper::FileDescriptor bindListeningSocket(const std::string& path) {
  const sockaddr_un address = socketAddress(path);
  helper::FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.isOpen()) {
    throw PlatformError::fromErrno("Unable to create a socket", errno);
  }
  removeStaleSocket(path, address);
  // The socket file takes its mode from the umask: 0666 lets every local user
  // connect. Start-up is single-threaded, so the brief umask change is safe.
  const mode_t previousMask = ::umask(0111);
  const int bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  // Kept at once, so that no later call can replace the error that bind() reported.
  const int bindError = errno;
  ::umask(previousMask);
  if (bound != 0) {
    throw PlatformError::fromErrno("Unable to bind " + path, bindError);
  }
  // Must come before listen(): until then no peer can connect, so none can queue bytes without
  // credentials.
  passCredentials(fd.get());
  if (::listen(fd.get(), SOMAXCONN) != 0) {
    throw PlatformError::fromErrno("Unable to listen at " + path, errno);
  }
  return fd;
}

helper::FileDescriptor openServiceSocket(const std::string& serviceName) {
  if (serviceName.empty() || serviceName.find('/') != std::string::npos) {
    throw PlatformError("Not a service name: \"" + serviceName + "\"");
  }
  helper::FileDescriptor activated = activatedSocket(serviceName);
  if (!activated.isOpen()) {
    return bindListeningSocket(protocol::serviceSocketPath(serviceName));
  }
  // bindListeningSocket() has already done this for a socket of its own.
  passCredentials(activated.get());
  return activated;
}

}  // namespace platform::ipc
