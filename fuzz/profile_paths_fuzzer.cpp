// The profile removal reads its path list with the project's own strict JSON
// reader. nlohmann-json, a reader written independently of it, is the
// reference: a document is accepted exactly when nlohmann-json reads the
// whole input as one array of strings, and then yields those strings. The
// list the client writes of them reads back the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "protocol/bytes.h"
#include "protocol/path_list.h"
#include "protocol/platform_error.h"

namespace {

// The same document read as a whole by the library; nothing unless it is an
// array of strings. nlohmann-json takes a NUL byte for the end of its input
// and ignores what follows; but no JSON text holds a NUL byte (not even
// inside a string, where control characters are escaped), so a document
// with one is refused whatever the library makes of it.
std::optional<std::vector<std::string>> referencePaths(protocol::ByteView json) {
  if (std::find(json.begin(), json.end(), std::uint8_t{0}) != json.end()) {
    return std::nullopt;
  }
  const nlohmann::json document = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (!document.is_array()) {
    return std::nullopt;
  }
  std::vector<std::string> paths;
  for (const nlohmann::json& element : document) {
    if (!element.is_string()) {
      return std::nullopt;
    }
    paths.push_back(element.get<std::string>());
  }
  return paths;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const protocol::ByteView json(data, size);
  std::optional<std::vector<std::string>> paths;
  try {
    paths = protocol::decodePathList(json);
  } catch (const protocol::PlatformError&) {
  }
  fuzz::require(paths == referencePaths(json), "the path list reads differently from the JSON library's reading");
  if (paths) {
    const std::string written = protocol::encodePathList(*paths);
    fuzz::require(protocol::decodePathList(protocol::ByteView(reinterpret_cast<const std::uint8_t*>(written.data()),
                                                              written.size())) == *paths,
                  "the written path list reads back differently");
  }
  return 0;
}
