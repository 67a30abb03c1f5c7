/*
 * Drives a seeded mix of bus calls from several client threads and records for each what was sent,
 * when, and what came back. runLoad opens the connections first; then each thread loops: drawCall
 * picks a call, performCall encodes it, sends it and waits, and readAnswer judges the reply before
 * the next call goes out. A client thus has at most one call in flight. The threads share the
 * settings and callbacks but write only to their own result slots, which are merged after the
 * join. formatLoadCall and parseLoadCall carry the records through a text log.
 */
#include "tests/reliability/load_client.h"

#include <systemd/sd-bus.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "protocol/display_override_request.h"
#include "protocol/bus_names.h"
#include "tests/reliability/override_content.h"

namespace reliability {
namespace {

constexpr const char* kProfileFolder = "/Library/ColorSync/Profiles/load";

// The monotonic clock does not jump when the wall time is set, so times taken on different client
// threads can be compared.
std::int64_t nowNanoseconds() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

struct BusUnref {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
struct MessageUnref {
  void operator()(sd_bus_message* message) const { sd_bus_message_unref(message); }
};
using BusPointer = std::unique_ptr<sd_bus, BusUnref>;
using MessagePointer = std::unique_ptr<sd_bus_message, MessageUnref>;

BusPointer connect(const std::string& socketPath) {
  sd_bus* raw = nullptr;
  if (sd_bus_new(&raw) < 0) throw std::runtime_error("sd_bus_new failed");
  // Owned from here on, so a throw below still releases the half-opened bus.
  BusPointer bus(raw);
  const std::string address = "unix:path=" + socketPath;
  // Address and descriptor passing have to be set before sd_bus_start. The bus is not marked as a
  // bus client, so no Hello is sent: the service at the socket is talked to directly, without a
  // message broker.
  if (sd_bus_set_address(raw, address.c_str()) < 0 || sd_bus_negotiate_fds(raw, 0) < 0 || sd_bus_start(raw) < 0) {
    throw std::runtime_error("cannot connect to " + socketPath);
  }
  return bus;
}

void appendBytes(sd_bus_message* message, const std::string& bytes) {
  sd_bus_message_append_array(message, 'y', bytes.data(), bytes.size());
}

// The bound must be above zero. The standard fixes mt19937's raw output but not the results of its
// distributions, so taking the remainder keeps a seed's calls the same with every library.
int below(std::mt19937& random, int bound) { return static_cast<int>(random() % static_cast<unsigned>(bound)); }

// Draws the client's next call.
LoadCall drawCall(int client, int sequence, std::mt19937& random) {
  LoadCall call;
  call.client = client;
  call.sequence = sequence;
  // One roll of 0 to 99 picks the kind by thresholds: 20 in 100 version, 15 identity, 30 write, 17
  // removal, 15 profiles and 3 reset. A roll of 64 is still a write, 65 a removal. Adding or
  // reordering draws changes the later calls a seed gives.
  const int roll = below(random, 100);
  if (roll < 20) {
    call.kind = LoadCall::Kind::version;
  } else if (roll < 35) {
    call.kind = LoadCall::Kind::identity;
  } else if (roll < 65) {
    call.kind = LoadCall::Kind::write;
    call.productID = below(random, kLoadProductsPerClient);
    // Client 3 at sequence 17 gives "c3s17", which no other write of the run has, so a file's
    // content tells which write left it.
    call.tag = "c" + std::to_string(client) + "s" + std::to_string(sequence);
    call.enableDisplayResolution = below(random, 8) == 0;
  } else if (roll < 82) {
    call.kind = LoadCall::Kind::removal;
    call.productID = below(random, kLoadProductsPerClient);
  } else if (roll < 97) {
    call.kind = LoadCall::Kind::profiles;
    // One to three indexes drawn independently, so a profile may appear twice in one call or again
    // in a later one.
    for (int count = 1 + below(random, 3); count > 0; --count) {
      call.profiles.push_back(below(random, kLoadProfilesPerClient));
    }
  } else {
    call.kind = LoadCall::Kind::reset;
    call.clearNVRAM = below(random, 2) == 0;
  }
  return call;
}

std::string requestOf(const LoadCall& call) {
  switch (call.kind) {
    case LoadCall::Kind::write:
    case LoadCall::Kind::removal: {
      protocol::PrivilegedDisplayOverrideRequest request;
      protocol::PrivilegedDisplayOverrideChange change;
      change.vendorID = loadVendorID(call.client);
      change.productID = call.productID;
      // A removal goes out with propertyListData left as constructed; only a write fills it in and
      // sets enableDisplayResolution.
      if (call.kind == LoadCall::Kind::write) {
        const std::string content = overrideContent(change.vendorID, change.productID, call.tag, kLoadOverridePadding);
        change.propertyListData = protocol::Bytes(content.begin(), content.end());
        request.enableDisplayResolution = call.enableDisplayResolution;
      }
      request.changes.push_back(std::move(change));
      return protocol::encodeDisplayOverrideRequest(request);
    }
    case LoadCall::Kind::profiles: {
      nlohmann::json paths = nlohmann::json::array();
      for (const int index : call.profiles) paths.push_back(loadProfilePath(call.client, index));
      return paths.dump();
    }
    default:
      return {};
  }
}

const char* memberOf(LoadCall::Kind kind) {
  switch (kind) {
    case LoadCall::Kind::version:
      return "GetVersion";
    case LoadCall::Kind::identity:
      return "GetExecutableIdentity";
    case LoadCall::Kind::write:
    case LoadCall::Kind::removal:
      return "ApplyDisplayOverrides";
    case LoadCall::Kind::profiles:
      return "RemoveColorSyncProfiles";
    case LoadCall::Kind::reset:
      break;
  }
  return "ResetDisplayConfiguration";
}

// Reads the answer into the call's record.
void readAnswer(LoadCall& call, sd_bus_message* reply, const std::vector<std::uint8_t>& expectedIdentity) {
  call.answered = true;
  if (call.kind == LoadCall::Kind::version) {
    std::int64_t version = 0;
    call.succeeded = sd_bus_message_read(reply, "x", &version) >= 0 && version == 6;
    if (!call.succeeded) call.failure = "wrong version " + std::to_string(version);
    return;
  }
  if (call.kind == LoadCall::Kind::identity) {
    const void* data = nullptr;
    std::size_t size = 0;
    // The sizes are compared first, so memcmp cannot read past the shorter of the two.
    call.succeeded = sd_bus_message_read_array(reply, 'y', &data, &size) >= 0 && size == expectedIdentity.size() &&
                     std::memcmp(data, expectedIdentity.data(), size) == 0;
    if (!call.succeeded) call.failure = "wrong identity";
    return;
  }
  int hasMessage = 0;
  const char* message = nullptr;
  std::int32_t status = 0;
  // The text points into the reply and lives only as long as it does, so it is copied into failure
  // while performCall still owns the reply.
  if (sd_bus_message_read(reply, "bsi", &hasMessage, &message, &status) < 0) {
    call.answered = false;
    call.failure = "malformed reply";
    return;
  }
  call.succeeded = hasMessage == 0 && status == 0;
  if (!call.succeeded) call.failure = std::to_string(status) + " " + message;
}

void performCall(sd_bus* bus, LoadCall& call, const std::vector<std::uint8_t>& expectedIdentity) {
  sd_bus_message* raw = nullptr;
  sd_bus_message_new_method_call(bus, &raw, nullptr, protocol::kObjectPath, protocol::kInterfaceName,
                                 memberOf(call.kind));
  const MessagePointer message(raw);
  const std::string authorization(32, '\0');
  // The authorization comes last, after the flag byte of a reset or the encoded request of the
  // other kinds. Version and identity calls carry no arguments.
  if (call.kind == LoadCall::Kind::reset) {
    sd_bus_message_append(message.get(), "y", call.clearNVRAM ? 1 : 0);
    appendBytes(message.get(), authorization);
  } else if (call.kind != LoadCall::Kind::version && call.kind != LoadCall::Kind::identity) {
    appendBytes(message.get(), requestOf(call));
    appendBytes(message.get(), authorization);
  }
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  // Taken just before sending and just after the reply, so the service's work on an answered call
  // lies within the two times. The load test orders resets against writes by these intervals.
  call.startNanoseconds = nowNanoseconds();
  // The largest timeout means waiting without limit, so a hang has to be noticed by whoever
  // watches the load.
  const int result = sd_bus_call(bus, message.get(), UINT64_MAX, &error, &reply);
  call.endNanoseconds = nowNanoseconds();
  const MessagePointer replyOwner(reply);
  if (result < 0) {
    // An error reply lands here too, since sd_bus_call returns a negative value for it; answered
    // then stays false.
    call.failure = std::string("no answer: ") + (error.message != nullptr ? error.message : std::strerror(-result));
  } else {
    readAnswer(call, reply, expectedIdentity);
  }
  sd_bus_error_free(&error);
}

// Messages that arrived without a call waiting for them.
std::int64_t drainStrayMessages(sd_bus* bus) {
  std::int64_t strays = 0;
  for (;;) {
    sd_bus_message* message = nullptr;
    // Does not wait, so it counts what has already arrived. A positive result without a message is
    // internal progress and keeps the loop going.
    const int result = sd_bus_process(bus, &message);
    if (message != nullptr) {
      ++strays;
      sd_bus_message_unref(message);
    }
    if (result <= 0) return strays;
  }
}

// The log holds one call per line with tabs between fields, so a newline or tab in a failure text
// would break its parsing.
std::string escaped(const std::string& text) {
  std::string out;
  for (const char character : text) out += character == '\n' || character == '\t' ? ' ' : character;
  return out;
}

}  // namespace

// Each client gets a vendor of its own, 0x1003 for client 3, so no two clients touch the same
// override file.
std::int64_t loadVendorID(int client) { return 0x1000 + client; }

std::string loadProfilePath(int client, int index) {
  return std::string(kProfileFolder) + "/c" + std::to_string(client) + "-" + std::to_string(index) + ".icc";
}

LoadResult runLoad(const LoadSettings& settings) {
  LoadResult result;
  // Sized before the threads start and never resized while they run, so each thread can use its
  // own element without a lock.
  std::vector<std::vector<LoadCall>> perClient(settings.clients);
  std::vector<std::int64_t> strays(settings.clients);
  std::vector<BusPointer> buses;
  for (int client = 0; client < settings.clients; ++client) buses.push_back(connect(settings.socketPath));

  const std::int64_t start = nowNanoseconds();
  std::vector<std::thread> threads;
  for (int client = 0; client < settings.clients; ++client) {
    threads.emplace_back([&, client] {
      // With seed 1, client 3 starts from 7922. The client number keeps the sequences apart, and
      // the seed makes them repeatable.
      std::mt19937 random(settings.seed * 7919u + static_cast<unsigned>(client));
      for (int sequence = 0; sequence < settings.callsPerClient; ++sequence) {
        LoadCall call = drawCall(client, sequence, random);
        // Runs before the start time is taken, so a slow callback does not widen the call's
        // interval.
        if (settings.callSent) settings.callSent(call);
        performCall(buses[client].get(), call, settings.expectedIdentity);
        if (settings.callEnded) settings.callEnded(call);
        perClient[client].push_back(std::move(call));
      }
      strays[client] = drainStrayMessages(buses[client].get());
    });
  }
  // The threads hold references to locals of this function, so all must end before anything below
  // reads or frees them.
  for (std::thread& thread : threads) thread.join();
  result.seconds = static_cast<double>(nowNanoseconds() - start) / 1e9;
  buses.clear();
  for (int client = 0; client < settings.clients; ++client) {
    result.strayMessages += strays[client];
    // The result is ordered by client and then by sequence, not by time.
    for (LoadCall& call : perClient[client]) result.calls.push_back(std::move(call));
  }
  return result;
}

std::string describeLoadCall(const LoadCall& call) {
  return "client " + std::to_string(call.client) + " call " + std::to_string(call.sequence) + " (" +
         memberOf(call.kind) + ")";
}

std::string formatLoadCall(const LoadCall& call) {
  std::ostringstream line;
  // An empty tag or profile list is written as "-": the parser's >> skips whitespace, so an empty
  // field would shift all later ones. The kind is stored as its enum number, a write as 2, so
  // reordering the enum changes what a log means.
  line << call.client << '\t' << call.sequence << '\t' << static_cast<int>(call.kind) << '\t' << call.productID << '\t'
       << (call.tag.empty() ? "-" : call.tag) << '\t' << call.enableDisplayResolution << '\t' << call.clearNVRAM << '\t';
  std::string profiles;
  for (const int index : call.profiles) profiles += (profiles.empty() ? "" : ",") + std::to_string(index);
  line << (profiles.empty() ? "-" : profiles) << '\t' << call.startNanoseconds << '\t' << call.endNanoseconds << '\t'
       << call.answered << '\t' << call.succeeded << '\t' << escaped(call.failure);
  return line.str();
}

LoadCall parseLoadCall(const std::string& line) {
  std::istringstream fields(line);
  LoadCall call;
  int kind = 0;
  std::string tag, profiles;
  fields >> call.client >> call.sequence >> kind >> call.productID >> tag >> call.enableDisplayResolution >>
      call.clearNVRAM >> profiles >> call.startNanoseconds >> call.endNanoseconds >> call.answered >> call.succeeded;
  call.kind = static_cast<LoadCall::Kind>(kind);
  call.tag = tag == "-" ? "" : tag;
  if (profiles != "-") {
    std::istringstream indexes(profiles);
    for (std::string index; std::getline(indexes, index, ',');) call.profiles.push_back(std::stoi(index));
  }
  // Skips the tab before the failure text, which is then read to the end of the line because it
  // may contain spaces.
  fields.get();
  std::getline(fields, call.failure);
  return call;
}

}  // namespace reliability
