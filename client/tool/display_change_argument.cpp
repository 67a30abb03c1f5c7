/*
 * Splits a display argument at its first colon and the first equals sign after it, converts both
 * ids and loads the property list if one is named.
 */
#include "client/tool/display_change_argument.h"

#include <charconv>
#include <string>

#include "client/tool/property_list_file.h"
#include "client/tool/usage_error.h"

namespace client {
namespace {

std::int64_t parseDisplayId(std::string_view text, std::string_view argument) {
  const std::string_view digits = text.starts_with("0x") || text.starts_with("0X") ? text.substr(2) : text;
  // from_chars does not accept a 0x prefix, so it is cut off, and the changed length selects the
  // base: "0x10ac" leaves "10ac", read in base 16 as 4268.
  const int base = digits.size() == text.size() ? 10 : 16;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // from_chars stops quietly at the first foreign character, so the end is compared too: "12z" is
  // refused, as are a bare "0x" and a value beyond 64 bits.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    throw UsageError("\"" + std::string(text) + "\" in \"" + std::string(argument) +
                     "\" is not a display id (decimal, or hexadecimal after 0x)");
  }
  return value;
}

}  // namespace

privileged_helper::DisplayOverrideChange parseDisplayChangeArgument(std::string_view argument) {
  const std::size_t colon = argument.find(':');
  if (colon == std::string_view::npos) {
    throw UsageError("expected VENDOR:PRODUCT[=PLIST], got \"" + std::string(argument) + "\"");
  }
  // Later equals signs stay in the path: "1552:40=/a=b" gives product 40 and file "/a=b".
  const std::size_t equals = argument.find('=', colon);
  privileged_helper::DisplayOverrideChange change;
  change.vendorID = parseDisplayId(argument.substr(0, colon), argument);
  change.productID = parseDisplayId(argument.substr(colon + 1, equals - colon - 1), argument);
  if (equals != std::string_view::npos) {
    change.propertyListData = readPropertyListFile(std::string(argument.substr(equals + 1)));
  }
  return change;
}

}  // namespace client
