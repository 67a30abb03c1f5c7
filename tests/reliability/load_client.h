#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace reliability {

// One call of the load and what came back, as the load log records it.
struct LoadCall {
  enum class Kind { version, identity, write, removal, profiles, reset };

  int client = 0;
  int sequence = 0;
  Kind kind = Kind::version;
  std::int64_t productID = 0;      // write, removal
  std::string tag;                 // write
  bool enableDisplayResolution = false;  // write
  bool clearNVRAM = false;         // reset
  std::vector<int> profiles;       // profiles: indexes of the client's profile files
  std::int64_t startNanoseconds = 0;
  std::int64_t endNanoseconds = 0;
  bool answered = false;           // exactly one well-formed answer came
  bool succeeded = false;          // no message and status 0 (or the right version/identity)
  std::string failure;             // what came instead
};

struct LoadSettings {
  std::string socketPath;
  int clients = 64;
  int callsPerClient = 1000;
  unsigned seed = 1;
  std::vector<std::uint8_t> expectedIdentity;
  // Told of each call as it goes out and as it ends (from the clients'
  // threads, several at once); may be empty.
  std::function<void(const LoadCall& call)> callSent;
  std::function<void(const LoadCall& call)> callEnded;
};

struct LoadResult {
  std::vector<LoadCall> calls;
  std::int64_t strayMessages = 0;  // answers no call was waiting for
  double seconds = 0;
};

// The vendor ID of a load client's displays and the path of its profile files.
std::int64_t loadVendorID(int client);
std::string loadProfilePath(int client, int index);
inline constexpr int kLoadProfilesPerClient = 40;
inline constexpr int kLoadProductsPerClient = 4;
inline constexpr std::size_t kLoadOverridePadding = 48;

// Runs every client on a thread of its own, each with its own connection,
// all at once; a mixed sequence of calls per client, drawn from the seed.
LoadResult runLoad(const LoadSettings& settings);

// Names a call: "client 3 call 17 (ApplyDisplayOverrides)".
std::string describeLoadCall(const LoadCall& call);

// One line per call, and back.
std::string formatLoadCall(const LoadCall& call);
LoadCall parseLoadCall(const std::string& line);

}  // namespace reliability
