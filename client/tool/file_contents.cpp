/*
 * Reads a file in blocks until read reports its end, without asking for its size first, so pipes
 * work as well as regular files.
 */
#include "client/tool/file_contents.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "client/tool/usage_error.h"

namespace client {
namespace {

[[noreturn]] void fail(const std::string& what, int error) {
  throw UnusableFile(what + ": " + std::strerror(error));
}

}  // namespace

privileged_helper::Bytes readFileContents(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open " + path, errno);
  privileged_helper::Bytes contents;
  std::uint8_t buffer[65536];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    // A signal interrupted the read before any data came; try again.
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      // Saved before close, which may overwrite errno. A directory, for example, opens but fails
      // here with EISDIR.
      const int error = errno;
      ::close(fd);
      if (count < 0) fail("cannot read " + path, error);
      return contents;
    }
    contents.insert(contents.end(), buffer, buffer + count);
  }
}

}  // namespace client
