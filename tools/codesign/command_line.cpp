/*
 * Splits a command's arguments into options and operands in one pass, then answers queries about
 * them. Unknown options and missing values fail in the constructor, but a repeated option fails
 * only when optional or required asks for it, since all accepts repeats.
 */
#include "tools/codesign/command_line.h"

namespace codesign_tool {

CommandLine::CommandLine(const std::vector<std::string>& arguments, const std::set<std::string>& known) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (optionsEnded || argument.rfind("--", 0) != 0) {
      operands_.push_back(argument);
    } else if (argument == "--") {
      // Everything after a bare "--" is an operand: "--chain", "a", "--", "--b" gives chain the
      // value "a" and leaves "--b" as the operand.
      optionsEnded = true;
    } else {
      const std::string name = argument.substr(2);
      if (known.count(name) == 0) throw UsageError("unknown option " + argument);
      if (i + 1 == arguments.size()) throw UsageError("option " + argument + " needs a value");
      // The next argument is taken as the value even if it starts with "--".
      options_.emplace(name, arguments[++i]);
    }
  }
}

std::optional<std::string> CommandLine::optional(const std::string& name) const {
  if (options_.count(name) > 1) throw UsageError("option --" + name + " is given more than once");
  const auto found = options_.find(name);
  if (found == options_.end()) return std::nullopt;
  return found->second;
}

std::string CommandLine::required(const std::string& name) const {
  std::optional<std::string> value = optional(name);
  if (!value) throw UsageError("option --" + name + " is required");
  return *value;
}

std::vector<std::string> CommandLine::all(const std::string& name) const {
  std::vector<std::string> values;
  // A multimap keeps equal keys in insertion order, so the values come back as given on the
  // command line.
  const auto [first, last] = options_.equal_range(name);
  for (auto it = first; it != last; ++it) values.push_back(it->second);
  return values;
}

std::string CommandLine::onlyOperand() const {
  if (operands_.size() != 1) throw UsageError("exactly one file must be named");
  return operands_.front();
}

}  // namespace codesign_tool
