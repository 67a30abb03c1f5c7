/*
 * Runs a scripted peer-to-peer bus server on a background thread, so that tests can drive a real
 * client against it. The constructor binds and listens before it starts the thread, which loops in
 * serve() and, for the behaviours that authenticate, hands a connection to serveConnection(),
 * where sd-bus calls back into FakeHelperMethods::handle. Counters, recorded calls and flags pass
 * between that thread and the test under mutex_. One byte written to the stop pipe ends both
 * loops, and the thread must be joined before its descriptors are closed.
 */
#include "tests/client/fake_helper.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "protocol/bus_names.h"
#include "protocol/interface_methods.h"

namespace client_test {
namespace {

[[noreturn]] void fail(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

// The path must not exist yet, since bind refuses to reuse a socket file. Once this returns,
// clients can connect even though nothing accepts yet: the kernel queues them.
int listenAt(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket", errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and the copy stops one byte short of the array, so the path stays
  // terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind " + path, errno);
  if (::listen(fd, 16) != 0) fail("listen", errno);
  return fd;
}

// Reads the arguments of a changing call: the request bytes (or the
// clear_nvram byte) and the authorization.
ReceivedCall readCall(sd_bus_message* message) {
  ReceivedCall call;
  call.method = sd_bus_message_get_member(message);
  const void* data = nullptr;
  std::size_t size = 0;
  // The reads move through the message in order, so the first argument must be taken before the
  // authorization. Only this method starts with a single byte; the others start with an array.
  if (call.method == protocol::kResetDisplayConfiguration.name) {
    sd_bus_message_read(message, "y", &call.clearNVRAM);
  } else {
    sd_bus_message_read_array(message, 'y', &data, &size);
    // read_array hands out a pointer into the message, so the bytes are copied to outlive it.
    call.request.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
  }
  sd_bus_message_read_array(message, 'y', &data, &size);
  call.authorization.assign(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
  return call;
}

}  // namespace

// The one vtable of the fake: every method lands here.
struct FakeHelperMethods {
  static int handle(sd_bus_message* message, void* userdata, sd_bus_error* error) {
    auto& helper = *static_cast<FakeHelper*>(userdata);
    const FakeHelper::Script& script = helper.script_;
    // A handler runs inside sd_bus_process, so it only raises a flag here and serveConnection()
    // drops the bus afterwards. Returning 1 marks the call as handled without a reply.
    if (helper.behaviour_ == FakeHelper::Behaviour::closeOnCall) {
      std::lock_guard guard(helper.mutex_);
      helper.closeRequested_ = true;
      return 1;
    }
    // A scripted error answers before anything is recorded, so such calls do not appear in
    // calls(). sd_bus_error_set returns a negative value for an error, which makes sd-bus send it
    // as the reply.
    if (script.errorName) return sd_bus_error_set(error, script.errorName->c_str(), script.errorMessage.c_str());
    const std::string method = sd_bus_message_get_member(message);
    if (method == protocol::kGetVersion.name) {
      return sd_bus_reply_method_return(message, protocol::kGetVersion.results, script.version);
    }
    if (method == protocol::kGetExecutableIdentity.name) {
      sd_bus_message* reply = nullptr;
      sd_bus_message_new_method_return(message, &reply);
      sd_bus_message_append_array(reply, 'y', script.identity.data(), script.identity.size());
      const int result = sd_bus_send(nullptr, reply, nullptr);
      sd_bus_message_unref(reply);
      return result;
    }
    // Recorded before the answer, so a client that has its reply can rely on calls() containing
    // the call. The version and identity queries returned earlier and are not listed.
    helper.record(readCall(message));
    if (helper.behaviour_ == FakeHelper::Behaviour::neverAnswerChanges) return 1;
    return sd_bus_reply_method_return(message, protocol::kOperationResults, script.message.has_value(),
                                      script.message.value_or("").c_str(), script.status);
  }
};

namespace {

// Names and signatures come from the protocol constants, so the fake follows any change to them.
#define FAKE_METHOD(method) SD_BUS_METHOD(method.name, method.arguments, method.results, FakeHelperMethods::handle, 0)
const sd_bus_vtable kMethods[] = {
    SD_BUS_VTABLE_START(0),
    FAKE_METHOD(protocol::kGetVersion),
    FAKE_METHOD(protocol::kGetExecutableIdentity),
    FAKE_METHOD(protocol::kApplyDisplayOverrides),
    FAKE_METHOD(protocol::kRemoveColorSyncProfiles),
    FAKE_METHOD(protocol::kResetDisplayConfiguration),
    SD_BUS_VTABLE_END};
#undef FAKE_METHOD

}  // namespace

FakeHelper::FakeHelper(const std::string& socketPath, Behaviour behaviour, Script script)
    : socketPath_(socketPath), behaviour_(behaviour), script_(std::move(script)), listener_(listenAt(socketPath)) {
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0) fail("pipe", errno);
  // Started last, because serve() uses the listener, the pipe and the script at once.
  thread_ = std::thread([this] { serve(); });
}

// Joining comes first: the thread uses held_ and listener_ without the lock, so they may be
// touched here only once it has ended.
FakeHelper::~FakeHelper() {
  stopAndCountConnections();
  for (const int fd : held_) ::close(fd);
  ::close(listener_);
  ::close(stopPipe_[0]);
  ::close(stopPipe_[1]);
  ::unlink(socketPath_.c_str());
}

void FakeHelper::waitForConnections(std::size_t count) {
  std::unique_lock guard(mutex_);
  changed_.wait(guard, [&] { return accepted_ >= count; });
}

std::size_t FakeHelper::stopAndCountConnections() {
  // A second call, such as the destructor's after a test's own, finds the thread joined and only
  // counts again.
  if (thread_.joinable()) {
    const char stop = 's';
    if (::write(stopPipe_[1], &stop, 1) != 1) fail("write", errno);
    thread_.join();
  }
  // With the thread gone nobody accepts, so a readable listener means a connection still queued.
  // After stopSocket the descriptor is -1, which poll ignores.
  pollfd queued = {listener_, POLLIN, 0};
  const bool pending = ::poll(&queued, 1, 0) > 0;
  std::lock_guard guard(mutex_);
  return accepted_ + (pending ? 1 : 0);
}

std::vector<ReceivedCall> FakeHelper::calls() {
  std::lock_guard guard(mutex_);
  return calls_;
}

bool FakeHelper::peerLeft() {
  std::lock_guard guard(mutex_);
  return peerLeft_;
}

void FakeHelper::record(ReceivedCall call) {
  std::lock_guard guard(mutex_);
  calls_.push_back(std::move(call));
}

// Looks without reading the byte, so once stop is requested it stays visible to this check and to
// both poll loops.
bool FakeHelper::stopping() {
  pollfd stop = {stopPipe_[0], POLLIN, 0};
  return ::poll(&stop, 1, 0) > 0;
}

void FakeHelper::serve() {
  for (;;) {
    pollfd ready[] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    // An interrupted poll leaves both revents at zero, so the loop simply polls again.
    if (::poll(ready, 2, -1) < 0 && errno != EINTR) fail("poll", errno);
    if (ready[1].revents != 0) return;
    if (ready[0].revents == 0) continue;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) fail("accept", errno);
    {
      // Counted before the behaviour acts, so waitForConnections() may return while the connection
      // is not yet closed or served.
      std::lock_guard guard(mutex_);
      ++accepted_;
      changed_.notify_all();
    }
    if (behaviour_ == Behaviour::hold) {
      held_.push_back(connection);
    } else if (behaviour_ == Behaviour::refuse) {
      ::close(connection);
    } else if (behaviour_ == Behaviour::stopSocket) {
      // As systemd stops a socket: the listening socket closes first, its
      // file goes a moment later. The connection was taken just before.
      ::close(std::exchange(listener_, -1));
      ::close(connection);
      return;
    } else {
      // Serves one connection to its end; later ones wait in the listen queue meanwhile.
      serveConnection(connection);
    }
  }
}

// A peer-to-peer bus server on the connection until the peer goes, the
// script closes it, or the fake stops.
void FakeHelper::serveConnection(int connection) {
  sd_bus* bus = nullptr;
  sd_id128_t id;
  sd_id128_randomize(&id);
  if (sd_bus_new(&bus) < 0 || sd_bus_set_fd(bus, connection, connection) < 0 || sd_bus_set_server(bus, 1, id) < 0 ||
      sd_bus_add_object_vtable(bus, nullptr, protocol::kObjectPath, protocol::kInterfaceName, kMethods, this) < 0 ||
      sd_bus_start(bus) < 0) {
    throw std::runtime_error("cannot serve the connection");
  }
  for (;;) {
    const int processed = sd_bus_process(bus, nullptr);
    {
      std::lock_guard guard(mutex_);
      // Checked before the result, so a close the script asked for does not count as the peer
      // leaving. The exchange also clears the flag for the next connection.
      if (std::exchange(closeRequested_, false)) break;
    }
    if (processed < 0) {
      std::lock_guard guard(mutex_);
      peerLeft_ = true;
      changed_.notify_all();
      break;
    }
    if (stopping()) break;
    // Keep processing until nothing is left: messages sd-bus has already buffered would not wake
    // the poll below.
    if (processed > 0) continue;
    pollfd ready[] = {{sd_bus_get_fd(bus), static_cast<short>(sd_bus_get_events(bus)), 0}, {stopPipe_[0], POLLIN, 0}};
    ::poll(ready, 2, -1);
  }
  sd_bus_close_unref(bus);
}

}  // namespace client_test
