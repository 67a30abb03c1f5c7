/*
 * Tests how a helper works out its own identity, and that of the client it expects, from its code
 * signature and executable path. Two sources with fixed answers feed a HelperIdentity and count
 * how often they are read. The identity computes a value when it is first asked for and keeps it,
 * which shows in the read counts and in the cases where a missing piece ends the process on the
 * read that needs it. The functions that derive the client identifier and the requirement are also
 * tested by themselves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "helper/helper_identity.h"

namespace helper {
namespace {

class FixedSigningInformation final : public SigningInformationSource {
 public:
  explicit FixedSigningInformation(SigningInformationResult result) : result_(std::move(result)) {}
  SigningInformationResult copyOwnSigningInformation() const override {
    ++reads;
    return result_;
  }
  // Raised inside a const method, hence mutable, and atomic so that the count stays right if
  // several threads were to read the source at once.
  mutable std::atomic<int> reads = 0;

 private:
  SigningInformationResult result_;
};

class FixedExecutablePath final : public ExecutablePathSource {
 public:
  explicit FixedExecutablePath(std::optional<std::string> path) : path_(std::move(path)) {}
  std::optional<std::string> executablePath() const override {
    ++reads;
    return path_;
  }
  mutable std::atomic<int> reads = 0;

 private:
  std::optional<std::string> path_;
};

// The parameters take any SigningValue, so a test can put a number or bytes where a string
// belongs.
SigningInformationResult signedAs(SigningValue identifier, SigningValue teamIdentifier) {
  SigningInformationResult result;
  result.information.emplace(kSecCodeInfoIdentifier, std::move(identifier));
  result.information.emplace(kSecCodeInfoTeamIdentifier, std::move(teamIdentifier));
  return result;
}

SigningInformationResult failedAt(SigningInformationFailure failure) {
  SigningInformationResult result;
  result.failure = failure;
  return result;
}

// Leaves the other entry out altogether, which differs from signedAs with an empty string. Either
// way the process must end once the value is needed.
SigningInformationResult signedWithOnly(const char* key, SigningValue value) {
  SigningInformationResult result;
  result.information.emplace(key, std::move(value));
  return result;
}

TEST(ClientIdentifierDerivation, DropsTheLastNonEmptyPiece) {
  // Empty pieces do not count and vanish from the result: "one..two.three" has the pieces one, two
  // and three, loses three and is joined again as "one.two". With fewer than two non-empty pieces,
  // as in "one.", nothing is left and the result is empty.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"one.two.three", "one.two"}, {"one..two.three", "one.two"}, {".one.two.", "one"},
      {"one", ""},                  {"", ""},                      {"...", ""},
      {"one.", ""},                 {"a.b.c.d.e", "a.b.c.d"},      {"one..two..", "one"},
  };
  for (const auto& [helperIdentifier, clientIdentifier] : cases) {
    EXPECT_EQ(deriveClientIdentifier(helperIdentifier), clientIdentifier) << helperIdentifier;
  }
}

TEST(ClientRequirement, ReadsCharacterForCharacter) {
  EXPECT_EQ(makeClientRequirement("one.two", "TEAM1"),
            R"(anchor apple generic and identifier "one.two" and certificate leaf[subject.OU] = "TEAM1")");
  // An empty identifier is not turned away here; it gives a complete requirement with empty
  // quotes.
  EXPECT_EQ(makeClientRequirement("", "TEAM1"),
            R"(anchor apple generic and identifier "" and certificate leaf[subject.OU] = "TEAM1")");
}

TEST(HelperIdentityTest, DerivesEveryValueFromTheSignatureAndThePath) {
  const FixedSigningInformation signing(signedAs(std::string("one.two.three"), std::string("TEAM1")));
  const FixedExecutablePath path(std::string("/usr/libexec/../libexec/helper"));
  const HelperIdentity identity(signing, path);
  EXPECT_EQ(identity.helperIdentifier(), "one.two.three");
  EXPECT_EQ(identity.helperTeamIdentifier(), "TEAM1");
  EXPECT_EQ(identity.clientIdentifier(), "one.two");
  EXPECT_EQ(identity.clientRequirement(),
            R"(anchor apple generic and identifier "one.two" and certificate leaf[subject.OU] = "TEAM1")");
  EXPECT_EQ(identity.authorizationRightName(), "one.two.three.modify-system-display-configuration");
  // The path comes back as the source gave it, with the ".." step unresolved.
  EXPECT_EQ(identity.helperExecutableURL(), "/usr/libexec/../libexec/helper");
  EXPECT_EQ(signing.reads, 1);
}

TEST(HelperIdentityTest, EachValueIsComputedOnceUnderConcurrentFirstUse) {
  const FixedSigningInformation signing(signedAs(std::string("one.two.three"), std::string("TEAM1")));
  const FixedExecutablePath path(std::string("/helper"));
  const HelperIdentity identity(signing, path);
  constexpr int kReaders = 8;
  // Holds the threads until all eight have arrived, so that their first uses overlap. The count
  // must match the number of threads started: with a higher one they would wait for ever.
  std::latch start(kReaders);
  std::vector<const std::string*> rightNames(kReaders);
  std::vector<const std::string*> requirements(kReaders);
  std::vector<const std::string*> paths(kReaders);
  std::vector<std::thread> readers;
  for (int reader = 0; reader < kReaders; ++reader) {
    readers.emplace_back([&, reader] {
      start.arrive_and_wait();
      // Each thread writes to its own slot in vectors sized beforehand, so the writes need no
      // lock. Addresses are kept instead of text because equal addresses prove that the threads
      // got one stored string and not equal copies.
      rightNames[reader] = &identity.authorizationRightName();
      requirements[reader] = &identity.clientRequirement();
      paths[reader] = &identity.helperExecutableURL();
    });
  }
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(signing.reads, 1);
  EXPECT_EQ(path.reads, 1);
  for (int reader = 0; reader < kReaders; ++reader) {
    EXPECT_EQ(rightNames[reader], rightNames[0]);
    EXPECT_EQ(requirements[reader], requirements[0]);
    EXPECT_EQ(paths[reader], paths[0]);
  }
  EXPECT_EQ(*rightNames[0], "one.two.three.modify-system-display-configuration");
}

TEST(HelperIdentityTest, ReadingTheIdentifierDoesNotNeedTheTeamIdentifier) {
  // Needing the absent team identifier would end the process, so reaching the end shows that
  // neither value below asks for it.
  const FixedSigningInformation signing(signedWithOnly(kSecCodeInfoIdentifier, std::string("one.two")));
  const FixedExecutablePath path(std::string("/helper"));
  const HelperIdentity identity(signing, path);
  EXPECT_EQ(identity.helperIdentifier(), "one.two");
  EXPECT_EQ(identity.authorizationRightName(), "one.two.modify-system-display-configuration");
}

struct FatalCase {
  const char* name;
  SigningInformationResult signing;
  std::optional<std::string> path;
  // Reads the value whose computation must end the process.
  void (*read)(const HelperIdentity&);
  std::string report;
};

void readIdentifier(const HelperIdentity& identity) { identity.helperIdentifier(); }
void readRequirement(const HelperIdentity& identity) { identity.clientRequirement(); }
void readExecutable(const HelperIdentity& identity) { identity.helperExecutableURL(); }

// Matches the report as the whole of one line of standard error.
std::string reportLine(const std::string& report) { return "(^|\n)" + report + "\n"; }

TEST(HelperIdentityDeathTest, BrokenInstallationEndsTheProcessWithTheExactReport) {
  // The threadsafe style starts the test program anew for each death test instead of going on in a
  // forked copy, where other threads would be missing. The child repeats this test up to the case
  // at hand, so the table has to come out the same on each run.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const SigningInformationResult wellSigned = signedAs(std::string("one.two.three"), std::string("TEAM1"));
  const std::vector<FatalCase> cases = {
      {"no own code", failedAt(SigningInformationFailure::codeSignature), "/helper", readIdentifier,
       "PrivilegedHelperProtocol:64: Fatal error: Unable to read helper code signature"},
      {"no static code", failedAt(SigningInformationFailure::staticCode), "/helper", readIdentifier,
       "PrivilegedHelperProtocol:68: Fatal error: Unable to read helper static code"},
      {"unreadable information", failedAt(SigningInformationFailure::signingInformation), "/helper", readIdentifier,
       "PrivilegedHelperProtocol:74: Fatal error: Unable to read helper signing information"},
      {"no identifier", signedWithOnly(kSecCodeInfoTeamIdentifier, std::string("TEAM1")), "/helper",
       readIdentifier, "PrivilegedHelperProtocol:81: Fatal error: Missing helper signing information"},
      {"empty identifier", signedAs(std::string(""), std::string("TEAM1")), "/helper", readIdentifier,
       "PrivilegedHelperProtocol:81: Fatal error: Missing helper signing information"},
      {"identifier not a string", signedAs(std::int64_t{7}, std::string("TEAM1")), "/helper", readIdentifier,
       "PrivilegedHelperProtocol:81: Fatal error: Missing helper signing information"},
      {"no team identifier", signedWithOnly(kSecCodeInfoIdentifier, std::string("one.two")), "/helper",
       readRequirement, "PrivilegedHelperProtocol:81: Fatal error: Missing helper signing information"},
      {"empty team identifier", signedAs(std::string("one.two"), std::string("")), "/helper", readRequirement,
       "PrivilegedHelperProtocol:81: Fatal error: Missing helper signing information"},
      {"team identifier as bytes", signedAs(std::string("one.two"), Bytes{'T'}), "/helper", readRequirement,
       "PrivilegedHelperProtocol:81: Fatal error: Missing helper signing information"},
      {"no executable path", wellSigned, std::nullopt, readExecutable,
       "PrivilegedHelperProtocol:31: Fatal error: Unable to locate helper executable"},
  };
  for (const FatalCase& fatal : cases) {
    SCOPED_TRACE(fatal.name);
    const FixedSigningInformation signing(fatal.signing);
    const FixedExecutablePath path(fatal.path);
    // Built outside the death statement: construction must succeed even with a broken source, and
    // the process has to end in the read.
    const HelperIdentity identity(signing, path);
    EXPECT_EXIT(fatal.read(identity), ::testing::KilledBySignal(SIGABRT), reportLine(fatal.report));
  }
}

}  // namespace
}  // namespace helper
