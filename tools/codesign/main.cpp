// helper-codesign: signs, verifies and displays the code signatures that the
// helper and its client carry. See docs/CODE_SIGNING.md.
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tools/codesign/command_line.h"
#include "tools/codesign/commands.h"

namespace {

// Printed to standard output when asked for, and to standard error after a usage mistake.
constexpr const char* kUsage =
    "usage: helper-codesign sign --identifier ID [--team TEAM] --certificate CERT.pem --key KEY.pem\n"
    "                            [--chain CHAIN.pem]... [--output OUT] FILE\n"
    "       helper-codesign verify --anchors FILE|DIR [--requirement TEXT | --helper ID | --client-of HELPER] FILE\n"
    "       helper-codesign display FILE\n"
    "       helper-codesign --help | --version\n"
    "exit status: 0 done, 1 verify: the signature or requirement does not hold, display: the\n"
    "signature is damaged; 2 wrong command line, or unusable file, key or certificate\n";

using Command = std::function<codesign_tool::ExitStatus(const std::vector<std::string>&)>;

}  // namespace

// Looks up the first argument in the command table and hands the rest to that command. A command's
// own status is returned unchanged, while an exception derived from std::exception ends in
// kUsageOrIo.
int main(int argc, char** argv) {
  const std::map<std::string, Command> commands{
      {"sign", codesign_tool::runSign}, {"verify", codesign_tool::runVerify}, {"display", codesign_tool::runDisplay}};
  // Recognised only as the sole argument: "--help sign" falls through to the lookup, which fails
  // with status 2.
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return codesign_tool::kSucceeded;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << "helper-codesign " PACKAGE_VERSION "\n";
    return codesign_tool::kSucceeded;
  }
  // The min keeps the range valid when no command is given: with argc 1 it is empty, and with argc
  // 5 it holds the last three arguments.
  const std::vector<std::string> arguments(argv + std::min(argc, 2), argv + argc);
  const auto command = argc >= 2 ? commands.find(argv[1]) : commands.end();
  if (command == commands.end()) {
    std::cerr << kUsage;
    return codesign_tool::kUsageOrIo;
  }
  try {
    // UsageError must be caught before std::exception, its base, or the usage text would not
    // follow the message.
    return command->second(arguments);
  } catch (const codesign_tool::UsageError& error) {
    std::cerr << "helper-codesign: " << error.what() << "\n" << kUsage;
  } catch (const std::exception& error) {
    std::cerr << "helper-codesign: " << error.what() << "\n";
  }
  return codesign_tool::kUsageOrIo;
}
