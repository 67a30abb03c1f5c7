/*
 * Turns a command-line argument of the form VENDOR:PRODUCT[=FILE] into one override change,
 * reading the file's bytes when one is named.
 */
#include "client/display_change_argument.h"

#include <charconv>
#include <stdexcept>
#include <string>

#include "client/file_contents.h"

namespace client {
namespace {

std::int64_t parseDisplayId(std::string_view text, std::string_view argument) {
  int base = 10;
  // from_chars does not take a 0x prefix itself, so it is cut off here: "0x610" is parsed as "610"
  // in base 16, giving 1552.
  if (text.starts_with("0x") || text.starts_with("0X")) {
    text.remove_prefix(2);
    base = 16;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  // The end check rejects trailing characters, as in "12ab"; the error check covers overflow.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw std::invalid_argument("not a display id in \"" + std::string(argument) + "\"");
  }
  return value;
}

}  // namespace

helper::PrivilegedDisplayOverrideChange parseDisplayChangeArgument(std::string_view argument) {
  const std::size_t colon = argument.find(':');
  if (colon == std::string_view::npos) {
    throw std::invalid_argument("expected VENDOR:PRODUCT[=FILE], got \"" + std::string(argument) + "\"");
  }
  // Searching from the colon on leaves later equals signs to the file name.
  const std::size_t equals = argument.find('=', colon);
  helper::PrivilegedDisplayOverrideChange change;
  change.vendorID = parseDisplayId(argument.substr(0, colon), argument);
  // In "0x610:0xa032=f" the colon is at 5 and the equals sign at 12, so 6 characters are taken.
  // Without an equals sign the count is huge and substr stops at the end.
  change.productID = parseDisplayId(argument.substr(colon + 1, equals - colon - 1), argument);
  if (equals != std::string_view::npos) {
    change.propertyListData = readFileContents(std::string(argument.substr(equals + 1)));
  }
  return change;
}

}  // namespace client
