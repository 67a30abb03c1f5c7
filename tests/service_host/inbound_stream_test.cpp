// What the relay lets through to the bus library: the authentication lines as
// its server reads them, the messages by the sizes in their headers, and the
// bytes queued before the authentication could be answered.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-id128.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/ipc/authentication_exchange.h"
#include "platform/ipc/inbound_stream.h"
#include "platform/ipc/message_frames.h"
#include "tests/support/raw_bus.h"

namespace platform::ipc {
namespace {

using Outcome = AuthenticationExchange::Outcome;

struct ExchangeCase {
  const char* name;
  std::vector<std::string> lines;
  Outcome last;  // the outcome of the last line; every earlier one goes on
};

// The server takes EXTERNAL with no token, or with the hexadecimal form of a
// user ID; everything that could make it differ is refused.
const std::vector<ExchangeCase> kExchangeCases = {
    {"EXTERNAL with a user", {"AUTH EXTERNAL 30", "BEGIN"}, Outcome::messagesNext},
    {"EXTERNAL, identity as DATA", {"AUTH EXTERNAL", "DATA", "BEGIN"}, Outcome::messagesNext},
    {"EXTERNAL, user as DATA", {"AUTH EXTERNAL", "DATA 3635353334", "BEGIN"}, Outcome::messagesNext},
    {"NEGOTIATE_UNIX_FD between", {"AUTH EXTERNAL 3130", "NEGOTIATE_UNIX_FD", "BEGIN"}, Outcome::messagesNext},
    {"BEGIN before any AUTH", {"BEGIN"}, Outcome::goOn},
    {"another mechanism, then BEGIN", {"AUTH KERBEROS_V9 00", "BEGIN"}, Outcome::goOn},
    {"a mechanism name that only starts like EXTERNAL", {"AUTH EXTERNALX 30", "BEGIN"}, Outcome::goOn},
    {"CANCEL after OK", {"AUTH EXTERNAL 30", "CANCEL", "BEGIN"}, Outcome::goOn},
    {"ERROR after OK", {"AUTH EXTERNAL 30", "ERROR whatever", "BEGIN"}, Outcome::goOn},
    {"DATA before AUTH", {"DATA 30", "BEGIN"}, Outcome::goOn},
    {"accepted again after CANCEL", {"AUTH EXTERNAL 30", "CANCEL", "AUTH EXTERNAL", "BEGIN"}, Outcome::messagesNext},
    {"ANONYMOUS", {"AUTH ANONYMOUS"}, Outcome::refused},
    {"odd hexadecimal", {"AUTH EXTERNAL 303"}, Outcome::refused},
    {"not hexadecimal", {"AUTH EXTERNAL 3g"}, Outcome::refused},
    {"a blank and nothing", {"AUTH EXTERNAL "}, Outcome::refused},
    {"not a number", {"AUTH EXTERNAL 3a"}, Outcome::refused},
    {"a leading zero", {"AUTH EXTERNAL 3030"}, Outcome::refused},
    {"the invalid user 65535", {"AUTH EXTERNAL 3635353335"}, Outcome::refused},
    {"the invalid user 4294967295", {"AUTH EXTERNAL 34323934393637323935"}, Outcome::refused},
    {"more than 32 bits", {"AUTH EXTERNAL 3130303030303030303030"}, Outcome::refused},
    {"a DATA token the server might take otherwise", {"AUTH EXTERNAL", "DATA 2d31"}, Outcome::refused},
};

TEST(AuthenticationExchangeTest, FindsTheBeginThatTheServerTakesAndRefusesWhatItCannotTell) {
  for (const ExchangeCase& exchangeCase : kExchangeCases) {
    SCOPED_TRACE(exchangeCase.name);
    AuthenticationExchange exchange;
    for (std::size_t index = 0; index + 1 < exchangeCase.lines.size(); ++index) {
      EXPECT_EQ(exchange.line(exchangeCase.lines[index]), Outcome::goOn) << exchangeCase.lines[index];
    }
    EXPECT_EQ(exchange.line(exchangeCase.lines.back()), exchangeCase.last);
  }
}

// What the bus library's own server makes of the lines, followed by a call:
// whether it answers the call, that is, whether it took a BEGIN.
bool serverReadsAMessageAfter(const std::vector<std::string>& lines) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) throw std::runtime_error("socketpair");
  sd_bus* bus = nullptr;
  sd_id128_t id{};
  sd_id128_randomize(&id);
  if (sd_bus_new(&bus) < 0 || sd_bus_set_fd(bus, pair[0], pair[0]) < 0 || sd_bus_set_server(bus, 1, id) < 0 ||
      sd_bus_set_anonymous(bus, 1) < 0 || sd_bus_negotiate_fds(bus, 0) < 0 || sd_bus_start(bus) < 0) {
    throw std::runtime_error("cannot start a server bus");
  }
  std::thread server([bus] {
    for (int result = 0; result >= 0;) {
      result = sd_bus_process(bus, nullptr);
      if (result == 0) result = sd_bus_wait(bus, 5'000'000);
    }
  });
  std::string client(1, '\0');
  for (const std::string& line : lines) client += line + "\r\n";
  const test_support::Frame call = test_support::methodCall({"/", "org.example.Any", "Any", "", 1}, {});
  client.append(call.begin(), call.end());
  test_support::sendBytes(pair[1], test_support::Frame(client.begin(), client.end()));
  ::shutdown(pair[1], SHUT_WR);
  std::string answer;
  char buffer[4096];
  for (ssize_t count; (count = ::read(pair[1], buffer, sizeof buffer)) > 0;) answer.append(buffer, count);
  server.join();
  sd_bus_close_unref(bus);
  ::close(pair[1]);
  // A message begins with its byte order and type: an error or a return.
  return answer.find("l\x03") != std::string::npos || answer.find("l\x02") != std::string::npos;
}

// Where the exchange goes on, the server must agree with it about BEGIN:
// the relay and the bus library may never part ways on where a message starts.
TEST(AuthenticationExchangeTest, AgreesWithTheBusLibrarysServer) {
  for (const ExchangeCase& exchangeCase : kExchangeCases) {
    if (exchangeCase.last == Outcome::refused) continue;
    SCOPED_TRACE(exchangeCase.name);
    EXPECT_EQ(serverReadsAMessageAfter(exchangeCase.lines), exchangeCase.last == Outcome::messagesNext);
  }
}

std::vector<std::byte> bytesOf(const std::string& text) {
  std::vector<std::byte> bytes;
  for (const char character : text) bytes.push_back(static_cast<std::byte>(character));
  return bytes;
}

// The fixed header of a message whose header fields take fieldsLength bytes
// and whose body takes bodyLength, in the byte order `order`.
std::string header(char order, std::uint32_t bodyLength, std::uint32_t fieldsLength) {
  std::string bytes = {order, 1, 0, 1};
  for (const std::uint32_t value : {bodyLength, 7u, fieldsLength}) {
    for (int index = 0; index < 4; ++index) {
      const int shift = order == 'l' ? 8 * index : 8 * (3 - index);
      bytes += static_cast<char>(value >> shift);
    }
  }
  return bytes;
}

const std::string kAuthentication = std::string(1, '\0') + "AUTH EXTERNAL 30\r\nBEGIN\r\n";

struct StreamCase {
  const char* name;
  std::string bytes;
  std::uint64_t earlyBytes;
  bool passes;
};

TEST(InboundStreamTest, LetsThroughOnlyTheAuthenticationBeforeTheAnswerAndMessagesUpToTheLimit) {
  const std::uint32_t fields = 61;  // padded to 64
  const std::uint32_t largestBody = protocol::kMaximumMessageSize - 16 - 64;
  const std::vector<StreamCase> cases = {
      {"the authentication alone, all of it early", kAuthentication, kAuthentication.size(), true},
      {"a message after the answer", kAuthentication + header('l', 0, fields), kAuthentication.size(), true},
      {"a message before the answer", kAuthentication + header('l', 0, fields), kAuthentication.size() + 1, false},
      {"a line outside the exchange, early", std::string(1, '\0') + "STARTTLS\r\n", 11, false},
      {"the same line once answered", std::string(1, '\0') + "STARTTLS\r\n", 0, true},
      {"anything after an early BEGIN", std::string(1, '\0') + "BEGIN\r\nAUTH EXTERNAL\r\n", 30, false},
      {"no NUL byte first", "AUTH EXTERNAL 30\r\n", 0, false},
      {"an exchange longer than its limit",
       std::string(1, '\0') + std::string(kMaximumAuthenticationLength, 'A'), 0, false},
      {"a message of the limit", kAuthentication + header('l', largestBody, fields), 0, true},
      {"a message one byte larger", kAuthentication + header('l', largestBody + 1, fields), 0, false},
      {"a big-endian message of the limit", kAuthentication + header('B', largestBody, fields), 0, true},
      {"a big-endian message one byte larger", kAuthentication + header('B', largestBody + 1, fields), 0, false},
      {"fields that make it larger", kAuthentication + header('l', largestBody, fields + 8), 0, false},
      {"an unknown byte order", kAuthentication + header('X', 0, 0), 0, false},
  };
  for (const StreamCase& streamCase : cases) {
    SCOPED_TRACE(streamCase.name);
    InboundStream whole(streamCase.earlyBytes);
    EXPECT_EQ(whole.follow(bytesOf(streamCase.bytes)), streamCase.passes);
    // The same bytes a byte at a time, as a peer may send them.
    InboundStream pieces(streamCase.earlyBytes);
    bool passed = true;
    for (const std::byte byte : bytesOf(streamCase.bytes)) passed = passed && pieces.follow({&byte, 1});
    EXPECT_EQ(passed, streamCase.passes);
  }
}

// After a message's header the stream skips exactly that message: the next
// header is read where the message ends.
TEST(InboundStreamTest, ReadsEachHeaderWhereTheMessageBeforeItEnds) {
  const std::string first = header('l', 5, 3) + std::string(8 + 5, 'x');  // fields padded to 8, then the body
  InboundStream stream(0);
  EXPECT_TRUE(stream.follow(bytesOf(kAuthentication + first + header('l', 0, 0))));
  EXPECT_FALSE(stream.follow(bytesOf(header('X', 0, 0))));
}

}  // namespace
}  // namespace platform::ipc
