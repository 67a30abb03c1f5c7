/*
 * Reads a file and refuses it unless libplist can parse it; the parsed tree is dropped and the
 * bytes are returned as read.
 */
#include "client/tool/property_list_file.h"

#include <plist/plist.h>

#include <cstdint>
#include <limits>

#include "client/tool/file_contents.h"
#include "client/tool/usage_error.h"

namespace client {
namespace {

bool parsesAsPropertyList(const privileged_helper::Bytes& data) {
  // The length passed to libplist is 32 bits wide: without this bound, 4 GiB + 10 bytes would be
  // parsed as 10.
  if (data.empty() || data.size() > std::numeric_limits<std::uint32_t>::max()) return false;
  const char* bytes = reinterpret_cast<const char*>(data.data());
  const auto size = static_cast<std::uint32_t>(data.size());
  plist_t root = nullptr;
  if (plist_is_binary(bytes, size)) {
    plist_from_bin(bytes, size, &root);
  } else {
    plist_from_xml(bytes, size, &root);
  }
  // A root still null is the sign of a failed parse.
  if (root == nullptr) return false;
  plist_free(root);
  return true;
}

}  // namespace

privileged_helper::Bytes readPropertyListFile(const std::string& path) {
  privileged_helper::Bytes contents = readFileContents(path);
  if (!parsesAsPropertyList(contents)) throw UnusableFile(path + " is not a property list (XML or binary)");
  return contents;
}

}  // namespace client
