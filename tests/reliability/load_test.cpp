// 64 clients at once against one helper, each with its own connection and a
// mixed sequence of calls: every call is answered exactly once, the files end
// in a state that some serial order of the calls explains, nothing else on
// disk changes, and the helper exits 0 after the last client.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "tests/reliability/helper_under_test.h"
#include "tests/reliability/load_client.h"
#include "tests/reliability/override_content.h"
#include "tests/support/sandbox.h"

namespace reliability {
namespace {

// A reset is expected to remove the UUID profile, the display preferences and the other vendor's
// override; the kept profile and the unrelated preferences must survive every call.
const std::string kUUIDProfile = "/Library/ColorSync/Profiles/Displays/Panel-0C3A1E2B-4D5F-4A6B-8C7D-9E0F1A2B3C4D.icc";
const std::string kKeptProfile = "/Library/ColorSync/Profiles/Displays/keep.icc";
const std::string kDisplayPreferences = "/Library/Preferences/com.apple.windowserver.displays.plist";
const std::string kUnrelatedPreferences = "/Library/Preferences/unrelated.plist";
// Clear of the clients' vendors, which count up from 0x1000, so only a reset can account for this
// file's removal.
constexpr std::int64_t kOtherVendor = 0x3000;

// Every profile a client may name exists before the load, so a missing one afterwards means that
// something removed it.
void prepareFiles(int clients) {
  for (int client = 0; client < clients; ++client) {
    for (int index = 0; index < kLoadProfilesPerClient; ++index) sandbox::writeFile(loadProfilePath(client, index), "profile");
  }
  sandbox::writeFile(kUUIDProfile, "profile");
  sandbox::writeFile(kKeptProfile, "profile");
  sandbox::writeFile(kDisplayPreferences, "preferences");
  sandbox::writeFile(kUnrelatedPreferences, "unrelated");
  sandbox::writeFile(overridePath(kOtherVendor, 1), overrideContent(kOtherVendor, 1, "before", 0));
}

// A log that cannot be opened gives an empty list, which the test's check of the call count
// catches.
std::vector<LoadCall> readLog(const std::string& path) {
  std::vector<LoadCall> calls;
  std::ifstream log(path);
  for (std::string line; std::getline(log, line);) calls.push_back(parseLoadCall(line));
  return calls;
}

// What the calls did, for the checks below.
struct LoadHistory {
  // These pointers, and those in lastChange, point into the vector given to historyOf, which must
  // outlive the history and stay unchanged.
  std::vector<const LoadCall*> resets;
  // Per client and product, the client's last override change.
  std::map<std::pair<int, std::int64_t>, const LoadCall*> lastChange;
  // A set, because a profile may be named several times but can only be gone once.
  std::set<std::pair<int, int>> removedProfiles;
  // How often the calls should have made the helper run each tool, compared with the recorded runs
  // at the end of the test.
  std::size_t defaultsRuns = 0;
  std::size_t nvramRuns = 0;
};

LoadHistory historyOf(const std::vector<LoadCall>& calls) {
  LoadHistory history;
  for (const LoadCall& call : calls) {
    switch (call.kind) {
      case LoadCall::Kind::write:
        // A write is also an override change, so after counting its defaults run it falls through
        // to the bookkeeping it shares with removals.
        history.defaultsRuns += call.enableDisplayResolution ? 1 : 0;
        [[fallthrough]];
      case LoadCall::Kind::removal: {
        // The map creates a null entry on first use, and the reference lets the line below replace
        // it in place. Of changes with sequences 4 and 9 the one with 9 stays, whatever the order
        // of the list.
        const LoadCall*& last = history.lastChange[{call.client, call.productID}];
        if (last == nullptr || last->sequence < call.sequence) last = &call;
        break;
      }
      case LoadCall::Kind::profiles:
        for (const int index : call.profiles) history.removedProfiles.insert({call.client, index});
        break;
      case LoadCall::Kind::reset:
        history.resets.push_back(&call);
        // Each reset accounts for one defaults run, and for an nvram run only if it asked for
        // clearing.
        history.defaultsRuns += 1;
        history.nvramRuns += call.clearNVRAM ? 1 : 0;
        break;
      default:
        break;
    }
  }
  return history;
}

// The override file of one client's display must be what its last change
// left, unless a reset can be ordered after that change.
void checkOverride(const LoadHistory& history, int client, std::int64_t product) {
  const std::string path = overridePath(loadVendorID(client), product);
  const auto found = history.lastChange.find({client, product});
  const LoadCall* last = found == history.lastChange.end() ? nullptr : found->second;
  SCOPED_TRACE(path);
  // A client sends its calls one after another, so no write of its own can land after its last
  // removal, and no other client uses this vendor. A reset makes no difference here, as it too
  // leaves no file.
  if (last == nullptr || last->kind == LoadCall::Kind::removal) {
    EXPECT_FALSE(sandbox::exists(path)) << "no write can explain it";
    return;
  }
  // Say the last write ran from 100 to 200. A reset from 150 to 180 overlaps it and may have come
  // after it, so the file may be there or not. A reset from 250 to 300 must have followed, so the
  // file must be gone. One from 50 to 90 came before and explains nothing.
  const bool resetCanFollow = std::any_of(history.resets.begin(), history.resets.end(), [&](const LoadCall* reset) {
    return reset->endNanoseconds > last->startNanoseconds;
  });
  const bool resetMustFollow = std::any_of(history.resets.begin(), history.resets.end(), [&](const LoadCall* reset) {
    return reset->startNanoseconds > last->endNanoseconds;
  });
  if (!sandbox::exists(path)) {
    EXPECT_TRUE(resetCanFollow) << "the last write " << last->tag << " is lost and no reset can explain it";
    return;
  }
  EXPECT_FALSE(resetMustFollow) << "a reset that came after the last write left it in place";
  // Comparing the whole content also catches a file cut short or mixed from two writes, not just
  // an older tag.
  EXPECT_EQ(sandbox::readFile(path), overrideContent(loadVendorID(client), product, last->tag, kLoadOverridePadding))
      << "not the content of the last write " << last->tag;
}

// Follows the load client's "sent CALL" and "ended CALL" lines up to its
// summary, which it returns. Each line is waited for within the hang bound,
// so the bound holds per call whatever the load's size, and a hang names the
// calls still waiting for their answer.
std::string followLoad(ChildProcess& load) {
  std::set<std::string> waiting;
  for (;;) {
    std::string line;
    try {
      line = load.readLine("the next answer of the load");
    } catch (const std::runtime_error& error) {
      std::string calls;
      // Goes into the new message because the original error knows only that no line came, not
      // which calls were open.
      for (const std::string& call : waiting) calls += "\n  " + call;
      throw std::runtime_error(std::string(error.what()) + "; calls without an answer:" + calls);
    }
    // Keeps the space, so "sent client 3 call 17 (GetVersion)" splits into "sent " and the call's
    // name. In a line without any space, npos + 1 wraps to 0, the event is empty and the line is
    // returned as the summary.
    const std::string event = line.substr(0, line.find(' ') + 1);
    if (event == "sent ") {
      waiting.insert(line.substr(event.size()));
    } else if (event == "ended ") {
      // Matches only if both lines name the call with the same text.
      waiting.erase(line.substr(event.size()));
    } else {
      return line;
    }
  }
}

TEST(LoadTest, ConcurrentClientsGetOneAnswerPerCallAndLeaveASeriallyExplainableState) {
  REQUIRE_SANDBOX();
  sandbox::reset();
  const int clients = settingFromEnvironment("RELIABILITY_LOAD_CLIENTS", 64);
  const int callsPerClient = settingFromEnvironment("RELIABILITY_LOAD_CALLS", 100);
  prepareFiles(clients);
  const Programs& programs = signedPrograms();
  HelperUnderTest helper;

  const std::string logPath = "/run/reliability/load.log";
  // The load runs in a process of its own, so its records come back through the log file, which is
  // complete once that process has exited.
  ChildProcess load({programs.peer, "load", kSocket, std::to_string(clients), std::to_string(callsPerClient),
                     "20261216", sha256Hex(programs.helper), logPath},
                    ErrorOutput::inherited);
  load.closeInput();
  const std::string summary = followLoad(load);
  ASSERT_EQ(load.wait(), 0) << summary;
  std::cout << "[ load     ] " << clients << " clients x " << callsPerClient << " calls: " << summary << std::endl;
  RecordProperty("load", summary);
  const pid_t helperPid = helper.expectStarted();
  // Waited for before the files are examined, so that no call is still changing them.
  EXPECT_EQ(helper.nextReport(), exitedReport(helperPid, 0)) << "the helper must exit 0 once the last client has gone";

  std::istringstream summaryWords(summary);
  std::string word;
  // Stays at -1 if the summary has no "strays" word, so a missing count fails the check instead of
  // passing as zero.
  long long strays = -1;
  while (summaryWords >> word) {
    if (word == "strays") summaryWords >> strays;
  }
  EXPECT_EQ(strays, 0) << "answers arrived that no call was waiting for";

  const std::vector<LoadCall> calls = readLog(logPath);
  // Stops the test here, since the checks below would draw wrong conclusions from an incomplete
  // history.
  ASSERT_EQ(calls.size(), static_cast<std::size_t>(clients) * callsPerClient);
  std::size_t failures = 0;
  for (const LoadCall& call : calls) {
    if (!call.answered || !call.succeeded) {
      // Only the first five failures are printed, but all are counted.
      if (++failures <= 5) ADD_FAILURE() << "client " << call.client << " call " << call.sequence << ": " << call.failure;
    }
  }
  EXPECT_EQ(failures, 0u);

  const LoadHistory history = historyOf(calls);
  for (int client = 0; client < clients; ++client) {
    for (std::int64_t product = 0; product < kLoadProductsPerClient; ++product) checkOverride(history, client, product);
    for (int index = 0; index < kLoadProfilesPerClient; ++index) {
      // Resets are left out on purpose: they are expected to spare these profiles, so only a call
      // naming one may remove it.
      EXPECT_EQ(sandbox::exists(loadProfilePath(client, index)), !history.removedProfiles.count({client, index}))
          << loadProfilePath(client, index);
    }
  }
  // One reset anywhere in the load is enough, since nothing puts these three files back.
  const bool anyReset = !history.resets.empty();
  EXPECT_EQ(sandbox::exists(kUUIDProfile), !anyReset);
  EXPECT_EQ(sandbox::exists(kDisplayPreferences), !anyReset);
  EXPECT_EQ(sandbox::exists(overridePath(kOtherVendor, 1)), !anyReset);
  EXPECT_EQ(sandbox::readFile(kKeptProfile), "profile");
  EXPECT_EQ(sandbox::readFile(kUnrelatedPreferences), "unrelated");
  EXPECT_EQ(temporaryFilesUnder(kOverrideRoot), std::vector<std::string>()) << "temporary files left behind";
  EXPECT_EQ(toolRuns("defaults"), history.defaultsRuns);
  EXPECT_EQ(toolRuns("nvram"), history.nvramRuns);
}

}  // namespace
}  // namespace reliability
