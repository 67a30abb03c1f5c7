#include "helper/color_sync_profile_removal.h"

#include <nlohmann/json.hpp>

#include "helper/display_override_writer.h"
#include "helper/file_path.h"
#include "helper/platform_error.h"
#include "helper/privileged_helper_error.h"
#include "helper/privileged_helper_service.h"

namespace helper {
namespace {

using Json = nlohmann::json;

// Accepts exactly one array of strings as the parser walks the document and
// keeps the first violation as the error.
class PathListReader {
 public:
  std::vector<std::string> takePaths() { return std::move(paths_); }
  const std::string& error() const { return error_; }

  bool null() { return refuse("null"); }
  bool boolean(bool) { return refuse("a boolean"); }
  bool number_integer(Json::number_integer_t) { return refuse("a number"); }
  bool number_unsigned(Json::number_unsigned_t) { return refuse("a number"); }
  bool number_float(Json::number_float_t, const Json::string_t&) { return refuse("a number"); }
  bool binary(Json::binary_t&) { return refuse("binary data"); }
  bool start_object(std::size_t) { return refuse("an object"); }
  // Objects are refused at their start, so no member is ever read.
  bool key(Json::string_t&) { return false; }
  bool end_object() { return false; }

  bool string(Json::string_t& text) {
    if (!insideArray_) {
      return refuse("a string");
    }
    paths_.push_back(std::move(text));
    return true;
  }

  bool start_array(std::size_t) {
    if (insideArray_) {
      return refuse("an array");
    }
    insideArray_ = true;
    return true;
  }

  bool end_array() {
    insideArray_ = false;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    error_ = error.what();
    return false;
  }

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
  bool complete = false;
  try {
    complete = Json::sax_parse(request.begin(), request.end(), &reader);
  } catch (const Json::exception& error) {
    throw PlatformError(std::string("The profile path list could not be read: ") + error.what());
  }
  if (!complete) {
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
    const std::string allowedPrefix = resolvedPath(service.colorSyncProfilesURL()) + "/";
    if (!candidate.starts_with(allowedPrefix)) {
      throw PrivilegedHelperError::invalidColorSyncProfilePath(path);
    }
    // The candidate has no links left in it, and the removal walks it without
    // following any: a link put in place since is refused, not followed.
    removeItemIfExists(service.fileManager(), candidate);
  }
}

}  // namespace helper
