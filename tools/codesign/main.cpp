// helper-codesign: signs, verifies and displays the code signatures that the
// helper and its client carry. See docs/CODE_SIGNING.md.
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tools/codesign/command_line.h"
#include "tools/codesign/commands.h"

namespace {

constexpr const char* kUsage =
    "usage: helper-codesign sign --identifier ID [--team TEAM] --certificate CERT.pem --key KEY.pem\n"
    "                            [--chain CHAIN.pem]... [--output OUT] FILE\n"
    "       helper-codesign verify --anchors FILE|DIR [--requirement TEXT | --helper ID | --client-of HELPER] FILE\n"
    "       helper-codesign display FILE\n";

using Command = std::function<codesign_tool::ExitStatus(const std::vector<std::string>&)>;

}  // namespace

int main(int argc, char** argv) {
  const std::map<std::string, Command> commands{
      {"sign", codesign_tool::runSign}, {"verify", codesign_tool::runVerify}, {"display", codesign_tool::runDisplay}};
  const std::vector<std::string> arguments(argv + std::min(argc, 2), argv + argc);
  const auto command = argc >= 2 ? commands.find(argv[1]) : commands.end();
  if (command == commands.end()) {
    std::cerr << kUsage;
    return codesign_tool::kUsageOrIo;
  }
  try {
    return command->second(arguments);
  } catch (const codesign_tool::UsageError& error) {
    std::cerr << "helper-codesign: " << error.what() << "\n" << kUsage;
  } catch (const std::exception& error) {
    std::cerr << "helper-codesign: " << error.what() << "\n";
  }
  return codesign_tool::kUsageOrIo;
}
