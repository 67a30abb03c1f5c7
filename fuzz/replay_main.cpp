// Feeds every file of the given corpus folders (or single files) to the fuzz
// target's entry function once, so that the normal test command replays each
// corpus without a fuzzing engine. Fails when a folder holds no input at all.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> inputsOf(const std::filesystem::path& location) {
  std::vector<std::filesystem::path> inputs;
  if (std::filesystem::is_directory(location)) {
    for (const auto& entry : std::filesystem::directory_iterator(location)) {
      if (entry.is_regular_file()) {
        inputs.push_back(entry.path());
      }
    }
    std::sort(inputs.begin(), inputs.end());
  } else {
    inputs.push_back(location);
  }
  return inputs;
}

std::vector<std::uint8_t> readAll(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t replayed = 0;
  for (int index = 1; index < argc; ++index) {
    for (const std::filesystem::path& input : inputsOf(argv[index])) {
      const std::vector<std::uint8_t> bytes = readAll(input);
      std::fprintf(stderr, "replaying %s (%zu bytes)\n", input.c_str(), bytes.size());
      LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
      ++replayed;
    }
  }
  std::printf("replayed %zu inputs\n", replayed);
  return replayed > 0 ? 0 : 1;
}
