/*
 * Builds the input of the operation tests and makes their results comparable. Property lists are
 * put together with libplist and serialized as XML or binary, while override requests and path
 * lists become JSON bytes. On the result side, a folder is turned into a sorted list of paths that
 * can be compared before and after an operation, and an Outcome is printed in words.
 */
#include "tests/operations/operation_test_support.h"

#include <plist/plist.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

namespace helper::testing {

// GoogleTest finds this by argument-dependent lookup when it prints an Outcome, so it must stay in
// the namespace of that type.
void PrintTo(const Outcome& outcome, std::ostream* stream) {
  if (outcome.succeeded) {
    *stream << "success";
  } else if (outcome.helperError) {
    *stream << "PrivilegedHelperError case " << static_cast<int>(outcome.helperError->errorCase()) << " \""
            << outcome.helperError->text() << "\"";
  } else {
    *stream << "platform error \"" << outcome.platformError.value_or("") << "\"";
  }
}

void OperationTest::SetUp() {
  sandbox::SandboxTest::SetUp();
  // A skip in the base set-up returns only from that function, so without this check the removal
  // below would still run.
  if (!IsSkipped()) {
    std::filesystem::remove_all(outside);
    sandbox::makeDirectories(outside);
  }
}

namespace {

plist_t overrideDictionary(std::int64_t vendorID, std::int64_t productID) {
  plist_t dictionary = plist_new_dict();
  // The dictionary takes ownership of each node put into it, so the single plist_free in
  // serialized() releases them all.
  plist_dict_set_item(dictionary, "DisplayVendorID", plist_new_uint(static_cast<std::uint64_t>(vendorID)));
  plist_dict_set_item(dictionary, "DisplayProductID", plist_new_uint(static_cast<std::uint64_t>(productID)));
  plist_dict_set_item(dictionary, "DisplayProductName", plist_new_string("Test Display"));
  return dictionary;
}

Bytes serialized(std::int64_t vendorID, std::int64_t productID, bool binary) {
  plist_t dictionary = overrideDictionary(vendorID, productID);
  char* data = nullptr;
  std::uint32_t length = 0;
  if (binary) {
    plist_to_bin(dictionary, &data, &length);
  } else {
    plist_to_xml(dictionary, &data, &length);
  }
  plist_free(dictionary);
  // The bytes are copied out before libplist's buffer is freed. The buffer is separate from the
  // dictionary and outlives it.
  Bytes bytes(data, data + length);
  std::free(data);
  return bytes;
}

}  // namespace

Bytes overridePropertyList(std::int64_t vendorID, std::int64_t productID) {
  return serialized(vendorID, productID, false);
}

Bytes binaryOverridePropertyList(std::int64_t vendorID, std::int64_t productID) {
  return serialized(vendorID, productID, true);
}

Bytes overrideRequest(const std::vector<protocol::PrivilegedDisplayOverrideChange>& changes,
                      bool enableDisplayResolution) {
  return bytesOf(protocol::encodeDisplayOverrideRequest({changes, enableDisplayResolution}));
}

Bytes profilePathList(const std::vector<std::string>& paths) { return bytesOf(nlohmann::json(paths).dump()); }

std::vector<std::string> treeBelow(const std::string& folder) {
  std::vector<std::string> paths;
  // A missing folder gives an empty list, where the directory iterator would throw.
  if (!sandbox::exists(folder)) {
    return paths;
  }
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    paths.push_back(std::filesystem::relative(entry.path(), folder));
  }
  // Directory iteration has no fixed order, so two lists can be compared only once they are
  // sorted.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace helper::testing
