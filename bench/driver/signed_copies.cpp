// signed-copies: the programs that bench/run measures, copied into a folder
// and signed with the tests' throw-away PKI (tests/support/signed_programs.h),
// inside the sandbox, whose /etc takes the PKI's anchor:
//
//   signed-copies FOLDER HELPER DRIVER [FLOOR...]
//
// FOLDER/pki holds the PKI and FOLDER/bin the copies, under the names of the
// programs given: the helper signed as the helper; the driver signed as its
// client, the only peer the helper admits; each same-work floor signed as the
// helper and made as large as the helper's file (random bytes after the ELF
// image, which the loader ignores), because a floor hashes its whole
// executable file as the helper does.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>

#include "tests/support/signed_programs.h"

namespace {

namespace fs = std::filesystem;

std::string copyInto(const std::string& folder, const std::string& program) {
  const std::string copy = folder + "/" + fs::path(program).filename().string();
  test_support::installProgram(program, copy);
  return copy;
}

void padToSize(const std::string& file, std::uintmax_t size) {
  std::mt19937_64 generator(std::random_device{}());
  std::ofstream padded(file, std::ios::binary | std::ios::app);
  for (std::uintmax_t length = fs::file_size(file); length < size; ++length) {
    padded.put(static_cast<char>(generator()));
  }
  if (!padded.flush()) throw std::runtime_error("cannot pad " + file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: signed-copies FOLDER HELPER DRIVER [FLOOR...]\n";
    return 2;
  }
  try {
    const std::string folder = argv[1];
    const std::string helper = argv[2];
    const std::string bin = folder + "/bin";
    fs::create_directories(bin);
    const test_support::TestPki pki(folder + "/pki");
    pki.sign(copyInto(bin, helper), test_support::kHelperIdentifier);
    pki.sign(copyInto(bin, argv[3]), test_support::kClientIdentifier);
    for (int index = 4; index < argc; ++index) {
      const std::string floor = copyInto(bin, argv[index]);
      padToSize(floor, fs::file_size(helper));
      pki.sign(floor, test_support::kHelperIdentifier);
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "signed-copies: " << error.what() << '\n';
    return 1;
  }
}
