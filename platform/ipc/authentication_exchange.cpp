#include "platform/ipc/authentication_exchange.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform::ipc {
namespace {

// The server's reading of a command word: the word, then the end of the line
// or a blank.
bool begins(std::string_view text, std::string_view word) {
  return text.substr(0, word.size()) == word && (text.size() == word.size() || text[word.size()] == ' ');
}

std::optional<unsigned> hexDigit(char character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'a' && character <= 'f') return character - 'a' + 10;
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  return std::nullopt;
}

std::optional<std::string> decodeHex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string decoded;
  for (std::size_t index = 0; index < hex.size(); index += 2) {
    const auto high = hexDigit(hex[index]);
    const auto low = hexDigit(hex[index + 1]);
    if (!high || !low) return std::nullopt;
    decoded += static_cast<char>(*high << 4 | *low);
  }
  return decoded;
}

// A user ID as the server parses one: decimal digits without sign, blanks or
// leading zero, within 32 bits, and neither of the two invalid IDs.
bool isUserId(std::string_view text) {
  if (text.empty() || text.size() > 10 || (text.size() > 1 && text[0] == '0')) return false;
  std::uint64_t value = 0;
  for (const char digit : text) {
    if (digit < '0' || digit > '9') return false;
    value = value * 10 + static_cast<unsigned>(digit - '0');
  }
  return value < 0xFFFFFFFFu && value != 0xFFFFu;
}

// What follows "AUTH EXTERNAL" or "DATA": nothing, or a blank and the
// hexadecimal form of a user ID. The server accepts exactly these (and
// ignores which user is named).
bool isAcceptedToken(std::string_view rest) {
  if (rest.empty()) return true;
  const std::optional<std::string> decoded = decodeHex(rest.substr(1));
  return decoded && isUserId(*decoded);
}

}  // namespace

AuthenticationExchange::Kind AuthenticationExchange::kindOf(std::string_view text) {
  if (begins(text, "AUTH")) return Kind::auth;
  if (begins(text, "DATA")) return Kind::data;
  if (text == "NEGOTIATE_UNIX_FD") return Kind::negotiateUnixFd;
  if (text == "BEGIN") return Kind::begin;
  return Kind::other;
}

// Each case answers as the server does, in the server's order of tests.
AuthenticationExchange::Outcome AuthenticationExchange::line(std::string_view text) {
  if (begins(text, "AUTH ANONYMOUS")) {
    return Outcome::refused;
  }
  if (begins(text, "AUTH EXTERNAL")) {
    // A token the server might take differently would part the two ways.
    if (!isAcceptedToken(text.substr(std::string_view("AUTH EXTERNAL").size()))) return Outcome::refused;
    accepted_ = true;  // OK, or DATA when no token came along
    return Outcome::goOn;
  }
  if (begins(text, "AUTH")) {
    return Outcome::goOn;  // REJECTED, nothing changes
  }
  if (text == "CANCEL" || begins(text, "ERROR")) {
    accepted_ = false;
    return Outcome::goOn;
  }
  if (text == "BEGIN") {
    return accepted_ ? Outcome::messagesNext : Outcome::goOn;  // ERROR before an accepted AUTH
  }
  if (begins(text, "DATA") && accepted_) {
    return isAcceptedToken(text.substr(std::string_view("DATA").size())) ? Outcome::goOn : Outcome::refused;
  }
  return Outcome::goOn;  // ERROR: DATA before AUTH, NEGOTIATE_UNIX_FD (no descriptors here), anything else
}

}  // namespace platform::ipc
