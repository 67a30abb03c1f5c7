// A peer for admission tests: connects to the Unix socket named by its first
// argument, answers the first byte it receives with "x" and waits for the end
// of the stream. With "child" as second argument it forks right after
// connecting and the child, which shares the socket, does that while the
// parent only waits for the child. With "exit" it ends right after connecting.
// With "descriptors" its answer carries three descriptors (SCM_RIGHTS).
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

int connectTo(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(3);
  return fd;
}

void sendWithDescriptors(int fd) {
  char answer = 'x';
  iovec data{&answer, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(3 * sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(3 * sizeof(int));
  const int descriptors[3] = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
  std::memcpy(CMSG_DATA(header), descriptors, sizeof descriptors);
  (void)!::sendmsg(fd, &message, 0);
}

void answerAndDrain(int fd, bool withDescriptors) {
  char byte = 0;
  if (::read(fd, &byte, 1) == 1) {
    if (withDescriptors) {
      sendWithDescriptors(fd);
    } else {
      (void)!::write(fd, "x", 1);
    }
  }
  while (::read(fd, &byte, 1) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int fd = connectTo(argv[1]);
  const std::string mode = argc > 2 ? argv[2] : "";
  if (mode == "exit") return 0;
  if (mode == "child") {
    const pid_t child = ::fork();
    if (child != 0) return ::waitpid(child, nullptr, 0) == child ? 0 : 1;
  }
  answerAndDrain(fd, mode == "descriptors");
  return 0;
}
