// A peer for admission tests: connects to the Unix socket named by its first
// argument, answers the first byte it receives with "x" and waits for the end
// of the stream. Before it connects it makes itself non-dumpable, as the
// client library does, unless told otherwise. The second argument, if any:
//   child           forks right after connecting; the child, which shares the
//                   socket, answers while the parent only waits for it
//   exit            ends right after connecting
//   descriptors     its answer carries three descriptors (SCM_RIGHTS)
//   dumpable        stays dumpable
//   anonymous-code  maps anonymous executable memory before it connects
//   memfd-code      maps a memory file executable before it connects
#include <sys/mman.h>
#include <sys/prctl.h>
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

// Executable memory that no file on disk backs: anonymous (file -1) or a
// memory file.
void mapExecutable(int file) {
  const long page = ::sysconf(_SC_PAGESIZE);
  if (file >= 0 && ::ftruncate(file, page) != 0) ::_exit(4);
  const int flags = file >= 0 ? MAP_SHARED : MAP_PRIVATE | MAP_ANONYMOUS;
  if (::mmap(nullptr, static_cast<std::size_t>(page), PROT_READ | PROT_EXEC, flags, file, 0) == MAP_FAILED) {
    ::_exit(4);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argc > 2 ? argv[2] : "";
  if (mode != "dumpable" && ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return 4;
  if (mode == "anonymous-code") mapExecutable(-1);
  if (mode == "memfd-code") mapExecutable(::memfd_create("code", MFD_CLOEXEC));
  const int fd = connectTo(argv[1]);
  if (mode == "exit") return 0;
  if (mode == "child") {
    const pid_t child = ::fork();
    if (child != 0) return ::waitpid(child, nullptr, 0) == child ? 0 : 1;
  }
  answerAndDrain(fd, mode == "descriptors");
  return 0;
}
