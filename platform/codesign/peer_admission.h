#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/codesign/anchor_store.h"
#include "helper/file_descriptor.h"

namespace platform::codesign {

// The one process admitted on a connection. The transport checks every
// message against it (message_sender.h) and the authorization backend names
// it as the subject (pid and start time, uid as the kernel reported it).
struct AdmittedPeer {
  pid_t pid = 0;
  helper::FileDescriptor pidfd;  // keeps the pid from being reused while the connection lives
  uid_t uid = 0;
  gid_t gid = 0;
  std::uint64_t startTime = 0;  // field 22 of /proc/<pid>/stat
};

struct PeerRefusal {
  std::string reason;
};

using PeerAdmission = std::variant<AdmittedPeer, PeerRefusal>;

// Decides whether the process at the other end of a connected AF_UNIX stream
// socket runs code that satisfies `requirementText`, judged against the
// system anchors. The decision is bound to that process: it is taken from
// the kernel's pidfd of the connecting process, the executable is opened
// through /proc/<pid>/exe and the process's user and pid namespaces are
// compared with the helper's own while the pidfd shows the process is still
// the same one, and the requirement is evaluated on that opened file. A
// process in another user or pid namespace (a container, say) is refused.
PeerAdmission admitPeer(int connectedSocket, std::string_view requirementText);

// The same against explicit anchors (tests; the helper uses the system ones).
PeerAdmission admitPeer(int connectedSocket, std::string_view requirementText, const AnchorStore& anchors);

}  // namespace platform::codesign
