/*
 * Translates a display override request to and from its JSON text. Decoding lets readJson drive a
 * DisplayOverrideRequestBuilder and throws with the builder's error when reading fails; encoding
 * appends straight to one string.
 */
#include "protocol/display_override_request.h"

#include <string_view>

#include "protocol/base64.h"
#include "protocol/display_override_request_builder.h"
#include "protocol/json_reader.h"
#include "protocol/platform_error.h"

namespace protocol {
namespace {

void appendChange(const PrivilegedDisplayOverrideChange& change, std::string& json) {
  json += "{\"vendorID\":";
  json += std::to_string(change.vendorID);
  json += ",\"productID\":";
  json += std::to_string(change.productID);
  // An absent list is left out rather than written as null; the builder reads both as no data.
  if (change.propertyListData) {
    json += ",\"propertyListData\":\"";
    appendBase64(*change.propertyListData, json);
    json += '"';
  }
  json += '}';
}

}  // namespace

PrivilegedDisplayOverrideRequest decodeDisplayOverrideRequest(ByteView json) {
  DisplayOverrideRequestBuilder builder;
  if (!readJson(std::string_view(reinterpret_cast<const char*>(json.data()), json.size()), builder)) {
    throw PlatformError("The display override request could not be read: " + builder.error());
  }
  return builder.takeRequest();
}

std::string encodeDisplayOverrideRequest(const PrivilegedDisplayOverrideRequest& request) {
  std::string json;
  std::size_t estimate = 64;
  for (const PrivilegedDisplayOverrideChange& change : request.changes) {
    // Room for the fixed text of a change plus an upper bound of its base64: 4 bytes count 4 / 3 *
    // 4 + 4 = 8 characters. A low estimate costs only a reallocation.
    estimate += 80 + (change.propertyListData ? change.propertyListData->size() / 3 * 4 + 4 : 0);
  }
  json.reserve(estimate);
  json += "{\"changes\":[";
  for (std::size_t index = 0; index < request.changes.size(); ++index) {
    if (index > 0) {
      json += ',';
    }
    appendChange(request.changes[index], json);
  }
  json += "],\"enableDisplayResolution\":";
  json += request.enableDisplayResolution ? "true" : "false";
  json += '}';
  return json;
}

}  // namespace protocol
