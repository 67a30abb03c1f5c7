#include "helper/color_sync_profile_removal.h"

#include <string_view>

#include "helper/display_override_writer.h"
#include "helper/file_path.h"
#include "protocol/json_reader.h"
#include "protocol/platform_error.h"
#include "protocol/privileged_helper_error.h"
#include "helper/privileged_helper_service.h"
#include "helper/system_paths.h"

namespace helper {
namespace {

// Accepts exactly one array of strings as the reader walks the document and
// keeps the first violation as the error. The reader reads the document to
// its last byte: nothing but white space may follow the array.
class PathListReader final : public JsonEvents {
 public:
  std::vector<std::string> takePaths() { return std::move(paths_); }
  const std::string& error() const { return error_; }

  bool null() override { return refuse("null"); }
  bool boolean(bool) override { return refuse("a boolean"); }
  bool number(std::string_view) override { return refuse("a number"); }
  bool startObject() override { return refuse("an object"); }
  // Objects are refused at their start, so no member is ever read.
  bool key(std::string_view) override { return false; }
  bool endObject() override { return false; }

  bool string(std::string_view text) override {
    if (!insideArray_) {
      return refuse("a string");
    }
    paths_.emplace_back(text);
    return true;
  }

  bool startArray() override {
    if (insideArray_) {
      return refuse("an array");
    }
    insideArray_ = true;
    return true;
  }

  bool endArray() override {
    insideArray_ = false;
    return true;
  }

  void syntaxError(std::string description) override { error_ = "not valid JSON: " + std::move(description); }

 private:
  bool refuse(const std::string& found) {
    error_ = insideArray_ ? "the element at index " + std::to_string(paths_.size()) + " is " + found + ", not a string"
                          : "the value is " + found + ", not an array of strings";
    return false;
  }

  std::vector<std::string> paths_;
  std::string error_;
  bool insideArray_ = false;
};

std::string resolvedPath(const std::string& path) {
  return resolvingSymlinksInPath(standardizedPath(absolutePath(path)));
}

}  // namespace

std::vector<std::string> decodeColorSyncProfilePaths(ByteView request) {
  PathListReader reader;
  if (!readJson(std::string_view(reinterpret_cast<const char*>(request.data()), request.size()), reader)) {
    throw PlatformError("The profile path list could not be read: " + reader.error());
  }
  return reader.takePaths();
}

void removeColorSyncProfiles(ByteView request, PrivilegedHelperService& service) {
  for (const auto& path : decodeColorSyncProfilePaths(request)) {
    // A path with a NUL byte cannot name anything in the tree.
    if (path.find('\0') != std::string::npos) {
      throw PrivilegedHelperError::invalidColorSyncProfilePath(path);
    }
    const std::string candidate = resolvedPath(path);
    const std::string allowedPrefix = resolvedPath(kColorSyncProfilesPath) + "/";
    if (!candidate.starts_with(allowedPrefix)) {
      throw PrivilegedHelperError::invalidColorSyncProfilePath(path);
    }
    // The candidate has no links left in it, and the removal walks it without
    // following any: a link put in place since is refused, not followed.
    removeItemIfExists(service.fileManager(), candidate);
  }
}

}  // namespace helper
