#include "platform/codesign/peer_tracing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/codesign/process_identity.h"

namespace platform::codesign {
namespace {

// The kernel shows the files in a process's /proc folder (not the folder
// itself) as root's while the process is not dumpable, and as its user's
// while it is; it sets their owner anew each time one is looked up by name.
bool isDumpable(int processFolder) {
  struct stat status {};
  return ::fstatat(processFolder, "status", &status, 0) != 0 || status.st_uid != 0;
}

// The TracerPid of one thread's status; 0 for a thread that ended since
// its folder was listed (it traces nothing any more), nothing when the
// status has no such field.
std::optional<long> tracerOf(int processFolder, const std::string& thread) {
  const std::optional<std::string> status = fileText(processFolder, "task/" + thread + "/status");
  if (!status) return 0;
  const std::string field = "\nTracerPid:";
  const std::size_t at = status->find(field);
  if (at == std::string::npos) return std::nullopt;
  return std::strtol(status->c_str() + at + field.size(), nullptr, 10);
}

struct DirectoryClose {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// The first thread that is traced (or whose status cannot be read), with
// its tracer.
std::optional<std::string> tracedThread(int processFolder) {
  const int tasks = ::openat(processFolder, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks < 0) return "the peer's threads cannot be read";
  const std::unique_ptr<DIR, DirectoryClose> threads(::fdopendir(tasks));
  if (!threads) {
    ::close(tasks);
    return "the peer's threads cannot be read";
  }
  while (const dirent* entry = ::readdir(threads.get())) {
    const std::string thread = entry->d_name;
    if (thread.front() == '.') continue;
    const std::optional<long> tracer = tracerOf(processFolder, thread);
    if (!tracer) return "the peer's thread " + thread + " cannot be read";
    if (*tracer != 0) return "the peer is being traced (thread " + thread + " by process " + std::to_string(*tracer) + ")";
  }
  return std::nullopt;
}

}  // namespace

// Dumpable first: once the process is not dumpable, no tracer can attach,
// so a thread found untraced afterwards stays untraced.
std::optional<std::string> peerTracingRefusal(int processFolder) {
  if (isDumpable(processFolder)) {
    return "the peer process is dumpable: any process of its user could attach to it";
  }
  return tracedThread(processFolder);
}

}  // namespace platform::codesign
