// Prints "ready", waits for a line on standard input, then prints the
// SHA-256 of its own running file as the helper takes it at start-up, so a
// test can replace the file in between.
#include <iostream>
#include <string>

#include "platform/codesign/file_digest.h"

int main() {
  std::cout << "ready" << std::endl;
  std::string line;
  std::getline(std::cin, line);
  std::cout << platform::codesign::digestText(platform::codesign::sha256OfRunningExecutable()) << "\n";
  return 0;
}
