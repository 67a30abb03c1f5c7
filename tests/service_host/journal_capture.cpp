/*
 * Binds a datagram socket at the journal's path and turns each datagram that reaches it into a map
 * from field name to value. It must exist before the programs under test start to log. Nothing is
 * read on arrival: entries() drains what has queued in the socket, parses it and adds it to
 * entries_, so a later call returns the earlier entries too.
 */
#include "tests/service_host/journal_capture.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace service_host_test {
namespace {

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

// Fields are "NAME=value\n", or "NAME\n" then a 64-bit little-endian length
// and the value bytes and "\n" for values holding line breaks.
JournalCapture::Entry parseEntry(const std::string& datagram) {
  JournalCapture::Entry entry;
  std::size_t position = 0;
  while (position < datagram.size()) {
    const std::size_t lineEnd = datagram.find('\n', position);
    if (lineEnd == std::string::npos) break;
    const std::string line = datagram.substr(position, lineEnd - position);
    const std::size_t equals = line.find('=');
    if (equals != std::string::npos) {
      entry[line.substr(0, equals)] = line.substr(equals + 1);
      position = lineEnd + 1;
      continue;
    }
    // With no '=' the line is only a name. For "MESSAGE\n", the length 3, "a\nb" and "\n", lineEnd
    // is 7, the value starts at 16 and the next field at 20.
    std::uint64_t length = 0;
    std::memcpy(&length, datagram.data() + lineEnd + 1, sizeof length);
    entry[line] = datagram.substr(lineEnd + 1 + sizeof length, length);
    position = lineEnd + 1 + sizeof length + length + 1;
  }
  return entry;
}

}  // namespace

JournalCapture::JournalCapture() {
  // The bind below needs the folder to exist and the path to be free, even of an old socket file.
  std::filesystem::create_directories("/run/systemd/journal");
  ::unlink(kJournalSocket);
  socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, kJournalSocket);
  if (socket_ < 0 || ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error(std::string("cannot stand in for the journal: ") + std::strerror(errno));
  }
  ::chmod(kJournalSocket, 0666);
}

JournalCapture::~JournalCapture() {
  ::close(socket_);
  ::unlink(kJournalSocket);
}

std::vector<JournalCapture::Entry> JournalCapture::entries() {
  std::string datagram(256 * 1024, '\0');
  for (;;) {
    // One recv takes one datagram, hence one entry; an empty queue fails at once instead of
    // blocking, which ends the loop.
    const ssize_t size = ::recv(socket_, datagram.data(), datagram.size(), MSG_DONTWAIT);
    if (size < 0) break;
    entries_.push_back(parseEntry(datagram.substr(0, static_cast<std::size_t>(size))));
  }
  return entries_;
}

}  // namespace service_host_test
