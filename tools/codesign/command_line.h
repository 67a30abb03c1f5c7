#pragma once

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace codesign_tool {

// A command line that does not fit the command's options.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The options ("--name value", each allowed several times) and operands of
// one command.
class CommandLine {
 public:
  // Throws UsageError for an option not in `known` or one without its value.
  CommandLine(const std::vector<std::string>& arguments, const std::set<std::string>& known);

  std::optional<std::string> optional(const std::string& name) const;  // UsageError when given twice
  std::string required(const std::string& name) const;
  std::vector<std::string> all(const std::string& name) const;
  std::string onlyOperand() const;

 private:
  std::multimap<std::string, std::string> options_;
  std::vector<std::string> operands_;
};

}  // namespace codesign_tool
