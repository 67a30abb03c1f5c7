// privileged-helper-client against a fake helper at the socket of a named
// service, inside the sandbox (its /run is private): the messages and exit
// statuses, that a wrong command line never connects, and that the tool
// cannot be taken over by its own user while it holds a connection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/client/fake_helper.h"
#include "tests/support/child_process.h"
#include "tests/support/sandbox.h"
#include "tests/support/signed_programs.h"

namespace client_test {
namespace {

using Behaviour = FakeHelper::Behaviour;
using test_support::asNobody;
using test_support::ChildProcess;

// The probe below uses this number as user id and as group id alike.
constexpr uid_t kNobody = 65534;

// The strings from here down are built from one another, so their order matters: strings at
// namespace scope are initialized from top to bottom, and one moved above a string it uses would
// read it before it exists.
const std::string kService = "org.example.test.helper";
// The tool is given only the service's name in most cases, while the fake helper binds this path.
// The tests therefore also pin how the tool turns a name into a path: /run/, the name, .sock.
const std::string kSocket = "/run/" + kService + ".sock";
// Only the first line of the usage text. The parameterized test compares it as a prefix, so the
// list of commands can grow without touching the cases.
const std::string kUsageStart =
    "usage: privileged-helper-client [--service NAME | --socket PATH] [--no-ask-password] COMMAND\n";
// Ends the complaints about the command line itself. A named file that cannot be opened, read or
// parsed is reported without it, since the help text would not help there.
const std::string kTryHelp = "Try 'privileged-helper-client --help' for more information.\n";
const std::string kProgram = "privileged-helper-client: ";

// The Identity case uses it for the expected answer: "ab" 32 times is 64 characters. A count of
// zero or less gives an empty string.
std::string repeated(const std::string& text, int times) {
  std::string result;
  for (int count = 0; count < times; ++count) result += text;
  return result;
}

// The service option goes in front of the command, so atService({"reset", "--clear"}) becomes
// --service, org.example.test.helper, reset, --clear. The vector is taken by value, so the
// insertion touches only this copy.
std::vector<std::string> atService(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"--service", kService});
  return arguments;
}

// The helper's answer to every changing call.
FakeHelper::Script answering(std::optional<std::string> message, std::int32_t status) {
  // Message and status are independent. A message with status 0 is a failed operation (exit status
  // 1), a message with -60005 is a denial (exit status 4), and with no message at all, as in the
  // -60001 case, the tool must find the wording for the status itself.
  FakeHelper::Script script;
  script.message = std::move(message);
  script.status = status;
  return script;
}

// An error instead of an answer. The tool is expected to print only the message, after the name of
// the method that was called; the error's name does not appear in its output.
FakeHelper::Script errorAnswers() {
  FakeHelper::Script script;
  script.errorName = "org.example.Error.Broken";
  script.errorMessage = "broken on purpose";
  return script;
}

// One run of the tool: what it is given, what it meets at the socket, and what it must print and
// return.
struct ToolCase {
  const char* name;
  // Without the program's own path, which the test puts in front.
  std::vector<std::string> arguments;
  // What listens at the service's socket; nothing when absent.
  std::optional<Behaviour> helper;
  // Handed to the fake helper together with its behaviour, and unused when no helper is set. An
  // empty {} leaves the fake's defaults, with which a changing call ends in "Done."
  FakeHelper::Script script;
  // The cases expect 0 for success, 1 for a failed operation, 2 when the command line or its files
  // are refused, 3 when no answer came, 4 for denied, 5 for canceled, 6 when no one could be asked
  // and 7 for other authorization statuses.
  int exitStatus;
  // Standard output; kUsageStart stands for the whole usage text.
  std::string output;
  // The whole of standard error, compared exactly, line ends included.
  std::string errorOutput;
  // Whether the fake must have seen exactly one connection, or none at all. It is not looked at
  // when no helper is set, as there is nothing to count with.
  bool connects;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// ToolCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const ToolCase& toolCase, std::ostream* stream) { *stream << toolCase.name; }

// Files that the command lines name, in the sandbox's private /run.
const std::string kOverride = "/run/override.plist";
// These four are the files the tool must turn down by itself, each for a different defect;
// kOverride is the well-formed one.
const std::string kTextFile = "/run/text.plist";
const std::string kEmptyFile = "/run/empty.plist";
const std::string kUnclosedXml = "/run/unclosed.plist";
const std::string kDamagedBinary = "/run/damaged-binary.plist";

// The stream is a temporary, so the file is flushed and closed when the statement ends and a tool
// started afterwards reads it whole. Binary mode and the string's own length keep every byte as
// given.
void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
}

class ClientToolTest : public sandbox::SandboxTest, public ::testing::WithParamInterface<ToolCase> {
 protected:
  // The base class goes first, because the files below belong in the /run of the sandbox.
  void SetUp() override {
    sandbox::SandboxTest::SetUp();
    // The vendor 4268 is 0x10ac, the vendor that the PropertyListSent case names on its command
    // line. The UnclosedXmlPropertyList case passes this file ahead of a bad one, so a good first
    // file must not let the second through.
    writeFile(kOverride,
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>DisplayVendorID</key>"
              "<integer>4268</integer></dict></plist>\n");
    writeFile(kTextFile, "DisplayVendorID = 4268\n");
    writeFile(kEmptyFile, "");
    // Starts as a proper XML property list but never closes its dict and plist, so a check of the
    // first bytes alone would accept it.
    writeFile(kUnclosedXml, "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>A</key>");
    // The right eight-byte signature and three bytes more, 11 in all: too short to hold even the
    // 32-byte trailer that ends a binary property list.
    writeFile(kDamagedBinary, std::string("bplist00\xd1\x01\x02", 11));
  }
};

TEST_P(ClientToolTest, PrintsWhatHappenedAndExitsWithItsStatus) {
  const ToolCase& parameters = GetParam();
  std::optional<FakeHelper> helper;
  // The helper is in place before the tool starts, so a tool that connects at once finds the
  // socket. With no behaviour set the path stays empty, which is the case under test.
  if (parameters.helper) helper.emplace(kSocket, *parameters.helper, parameters.script);

  std::vector<std::string> command = parameters.arguments;
  command.insert(command.begin(), CLIENT_BINARY);
  ChildProcess tool(command);
  const int status = tool.wait();

  // An exit status can be read only from a process that exited; one ended by a signal stops the
  // test here.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), parameters.exitStatus);
  if (parameters.output == kUsageStart) {
    // rfind with position 0 can match only at the start, so this asks whether the output begins
    // with the usage line without searching the rest.
    EXPECT_EQ(tool.output().rfind(kUsageStart, 0), 0u) << tool.output();
  } else {
    EXPECT_EQ(tool.output(), parameters.output);
  }
  EXPECT_EQ(tool.errorOutput(), parameters.errorOutput);
  // This separates a tool that complained before connecting from one that connected and then
  // failed, which the printed text alone would not prove.
  if (helper) {
    EXPECT_EQ(helper->stopAndCountConnections(), parameters.connects ? 1u : 0u);
  }
}

// Names the unit to enable because the tool was given a service. With --socket there is no service
// name, and the case for that expects the shorter hint.
const std::string kNotInstalled =
    kProgram + "cannot reach the helper at " + kSocket +
    ": No such file or directory.\nThe helper is not installed, or its socket is not enabled (systemctl enable "
    "--now " +
    kService + ".socket).\n";
// For a connection closed before the tool was accepted. One closed after the call arrived has a
// different text, as the ClosedBeforeAnswering case shows.
const std::string kNotAccepted =
    kProgram +
    "the helper closed the connection without accepting this program.\nMost likely this program is not signed as "
    "the helper's client (helper-codesign verify shows its signature), or the helper is not installed correctly "
    "and could not start (journalctl -u " +
    kService + ".service).\n";

// The name in each row becomes part of the test's name, so it must be unique and hold only letters
// and digits. Most mistakes run against Behaviour::refuse: a tool that connected by error would
// then be counted, and would end with status 3 instead of 2.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ClientToolTest,
    ::testing::Values(
        // Help and mistakes: answered without connecting (the fake would count a connection).
        ToolCase{"Help", {"--help"}, Behaviour::refuse, {}, 0, kUsageStart, "", false},
        ToolCase{"ShortHelp", {"-h"}, Behaviour::refuse, {}, 0, kUsageStart, "", false},
        ToolCase{"HelpAfterTheService", atService({"--help"}), Behaviour::refuse, {}, 0, kUsageStart, "", false},
        ToolCase{"VersionOption", {"--version"}, Behaviour::refuse, {}, 0,
                 "privileged-helper-client 6\nprotocol version 6\nlibprivileged-helper-client.so.1 (1.0.0)\n", "",
                 false},
        ToolCase{"NoCommand", atService({}), Behaviour::refuse, {}, 2, "", kProgram + "no command\n" + kTryHelp, false},
        ToolCase{"ServiceWithoutName", {"--service"}, Behaviour::refuse, {}, 2, "",
                 kProgram + "--service needs a value\n" + kTryHelp, false},
        ToolCase{"UnknownCommand", atService({"frobnicate"}), Behaviour::refuse, {}, 2, "",
                 kProgram + "unknown command \"frobnicate\"\n" + kTryHelp, false},
        ToolCase{"ExtraArgument", atService({"version", "now"}), Behaviour::refuse, {}, 2, "",
                 kProgram + "version does not take \"now\"\n" + kTryHelp, false},
        ToolCase{"UnknownResetFlag", atService({"reset", "--clear"}), Behaviour::refuse, {}, 2, "",
                 kProgram + "reset does not take \"--clear\"\n" + kTryHelp, false},
        ToolCase{"BadDisplayId", atService({"apply", "0xzz:1=/nonexistent"}), Behaviour::refuse, {}, 2, "",
                 kProgram +
                     "\"0xzz\" in \"0xzz:1=/nonexistent\" is not a display id (decimal, or hexadecimal after 0x)\n" +
                     kTryHelp,
                 false},
        ToolCase{"NotADisplayChange", atService({"apply", "17"}), Behaviour::refuse, {}, 2, "",
                 kProgram + "expected VENDOR:PRODUCT[=PLIST], got \"17\"\n" + kTryHelp, false},
        ToolCase{"MissingPropertyList", atService({"apply", "0x10ac:1=/nonexistent"}), Behaviour::refuse, {}, 2, "",
                 kProgram + "cannot open /nonexistent: No such file or directory\n", false},
        // Nothing to do: refused before anyone is asked for a password.
        ToolCase{"ApplyWithoutAChange", atService({"apply"}), Behaviour::refuse, {}, 2, "",
                 kProgram + "apply needs a VENDOR:PRODUCT[=PLIST] or --enable-display-resolution\n" + kTryHelp,
                 false},
        ToolCase{"RemoveProfilesWithoutAPath", atService({"remove-profiles"}), Behaviour::refuse, {}, 2, "",
                 kProgram + "remove-profiles needs a PATH\n" + kTryHelp, false},
        // A file that can only be refused by the helper is refused here, with the reason.
        ToolCase{"TextInsteadOfAPropertyList", atService({"apply", "1:2=" + kTextFile}), Behaviour::refuse, {}, 2,
                 "", kProgram + kTextFile + " is not a property list (XML or binary)\n", false},
        ToolCase{"EmptyPropertyList", atService({"apply", "1:2=" + kEmptyFile}), Behaviour::refuse, {}, 2, "",
                 kProgram + kEmptyFile + " is not a property list (XML or binary)\n", false},
        ToolCase{"UnclosedXmlPropertyList", atService({"apply", "1:2=" + kOverride, "1:3=" + kUnclosedXml}),
                 Behaviour::refuse, {}, 2, "", kProgram + kUnclosedXml + " is not a property list (XML or binary)\n",
                 false},
        ToolCase{"DamagedBinaryPropertyList", atService({"apply", "1:2=" + kDamagedBinary}), Behaviour::refuse, {},
                 2, "", kProgram + kDamagedBinary + " is not a property list (XML or binary)\n", false},
        ToolCase{"MissingRequestDocument", atService({"apply", "--json", "/nonexistent"}), Behaviour::refuse, {}, 2,
                 "", kProgram + "cannot open /nonexistent: No such file or directory\n", false},
        ToolCase{"UnreadableRequestDocument", atService({"apply", "--json", "/run"}), Behaviour::refuse, {}, 2, "",
                 kProgram + "cannot read /run: Is a directory\n", false},
        ToolCase{"RequestDocumentWithoutName", atService({"apply", "--json"}), Behaviour::refuse, {}, 2, "",
                 kProgram + "apply --json takes one FILE\n" + kTryHelp, false},
        ToolCase{"ProfilePathNotUtf8", atService({"remove-profiles", "/a\xff.icc"}), Behaviour::refuse, {}, 2, "",
                 kProgram + "the profile path \"/a\xff.icc\" is not valid UTF-8\n" + kTryHelp, false},
        // No answer: exit status 3, with the likely cause.
        ToolCase{"NothingListens", atService({"version"}), std::nullopt, {}, 3, "", kNotInstalled, false},
        ToolCase{"NothingListensAtAGivenSocket", {"--socket", "/run/elsewhere.sock", "version"}, std::nullopt, {}, 3,
                 "",
                 kProgram +
                     "cannot reach the helper at /run/elsewhere.sock: No such file or directory.\nThe helper is not "
                     "installed, or its socket is not enabled.\n",
                 false},
        ToolCase{"ClosedWithoutAccepting", atService({"reset", "--clear-nvram"}), Behaviour::refuse, {}, 3, "",
                 kNotAccepted, true},
        ToolCase{"SocketStoppedWithoutAccepting", atService({"version"}), Behaviour::stopSocket, {}, 3, "",
                 kProgram +
                     "the helper could not start, and its socket has stopped.\nMost likely the helper is not signed, "
                     "or was changed after it was signed (systemctl status " +
                     kService + ".service).\n",
                 true},
        ToolCase{"ClosedBeforeAnswering", atService({"reset"}), Behaviour::closeOnCall, {}, 3, "",
                 kProgram +
                     "the helper closed the connection before it answered.\nThe helper stopped while it served the "
                     "call (journalctl -u " +
                     kService + ".service).\n",
                 true},
        ToolCase{"AnErrorAnswer", atService({"version"}), Behaviour::answer, errorAnswers(), 3, "",
                 kProgram + "The helper did not answer GetVersion: broken on purpose\n", true},
        // Answers.
        ToolCase{"Version", atService({"version"}), Behaviour::answer, {}, 0, "6\n", "", true},
        ToolCase{"Identity", atService({"identity"}), Behaviour::answer, {}, 0, repeated("ab", 32) + "\n", "", true},
        ToolCase{"Done", atService({"apply", "--enable-display-resolution"}), Behaviour::answer, {}, 0, "Done.\n", "",
                 true},
        ToolCase{"NoAskPassword", atService({"--no-ask-password", "reset"}), Behaviour::answer, {}, 0, "Done.\n", "",
                 true},
        ToolCase{"PropertyListSent", atService({"apply", "0x10ac:0xa0b0=" + kOverride}), Behaviour::answer, {}, 0,
                 "Done.\n", "", true},
        // Refusals: each has its own exit status, and its message goes to standard error.
        ToolCase{"OperationFailed", atService({"reset"}), Behaviour::answer,
                 answering("The display override is invalid.", 0), 1, "",
                 kProgram + "The display override is invalid.\n", true},
        ToolCase{"AuthorizationDenied", atService({"reset"}), Behaviour::answer, answering("Denied.", -60005), 4, "",
                 kProgram + "Denied. (status -60005)\n", true},
        ToolCase{"AuthorizationCanceled", atService({"remove-profiles", "/a.icc"}), Behaviour::answer,
                 answering("Canceled.", -60006), 5, "", kProgram + "Canceled. (status -60006)\n", true},
        ToolCase{"NoOneCouldBeAsked", atService({"reset"}), Behaviour::answer, answering("No one.", -60007), 6, "",
                 kProgram + "No one. (status -60007)\nNo authentication agent could ask for the password: run the "
                            "command in a terminal (without --no-ask-password), or in a desktop session whose "
                            "authentication agent is running.\n",
                 true},
        ToolCase{"AuthorizationUnavailable", atService({"reset"}), Behaviour::answer,
                 answering("Undecided.", -60008), 7, "",
                 kProgram + "Undecided. (status -60008)\npolkit did not decide: check that polkitd runs (systemctl "
                            "status polkit.service).\n",
                 true},
        ToolCase{"AnotherAuthorizationStatus", atService({"reset"}), Behaviour::answer,
                 answering(std::nullopt, -60001), 7, "",
                 kProgram + "The set of authorization rights is invalid. (status -60001)\n", true}),
    [](const auto& instance) { return std::string(instance.param.name); });

// Whether a process of user 65534 without capabilities may open the memory
// of process pid for writing: the access that ptrace needs too.
bool nobodyMayWriteMemoryOf(pid_t pid) {
  const std::string memory = "/proc/" + std::to_string(pid) + "/mem";
  // Giving up root cannot be undone, so a child does it and the test process keeps its rights. The
  // child leaves through _exit, which runs none of the exit handlers and flushes none of the
  // buffers it inherited from the test.
  const pid_t child = ::fork();
  if (child == 0) {
    // The user id goes last: once it is no longer root, the process has lost the capabilities that
    // changing the groups needs.
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      ::_exit(2);
    }
    ::_exit(::open(memory.c_str(), O_RDWR | O_CLOEXEC) >= 0 ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child's exit status is the answer: 0 when the open succeeded, 1 when it was refused, 2
  // when it could not change its ids. The last must not pass for a refusal, or the hardening test
  // would succeed without having probed anything.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) throw std::runtime_error("the probe could not become nobody");
  return WEXITSTATUS(status) == 0;
}

// Waits until process pid runs program (setpriv has become the user and
// executed it).
void waitUntilRunning(pid_t pid, const std::string& program) {
  // This link names the executable the process runs now, so it changes at the exec: first setpriv,
  // then for example /usr/bin/sleep, whose last part is compared. Reading it throws if the process
  // has gone.
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  while (std::filesystem::read_symlink(link).filename() != program) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A fixture of its own, as this test takes no parameters and needs none of the property lists.
class ClientToolRequestSizeTest : public sandbox::SandboxTest {};

// A request document larger than the helper takes is refused by the library
// before it is sent: the tool prints the bound and the size, exits 2 (nothing
// was sent) and the helper receives no call.
TEST_F(ClientToolRequestSizeTest, ARequestLargerThanTheHelperTakesIsNotSent) {
  const std::string document = "/run/large-request.json";
  // 5 MiB is 5242880 bytes, above the bound of 4194304. With the 192 bytes around it the message
  // expected below is 5243072 bytes long.
  constexpr std::size_t kRequestSize = 5 * 1024 * 1024;
  {
    // Spaces are enough, although they are no JSON request: the expected complaint is about the
    // size alone.
    std::ofstream(document) << std::string(kRequestSize, ' ');
  }
  // This helper would answer a call that reached it, so an empty list of calls at the end means
  // that none was sent.
  FakeHelper helper(kSocket, Behaviour::answer);
  ChildProcess tool({CLIENT_BINARY, "--service", kService, "apply", "--json", document});
  const int status = tool.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(tool.output(), "");
  // The message: the fixed header and its fields (192 bytes with an empty
  // request and the authorization), the request's length and bytes.
  EXPECT_EQ(tool.errorOutput(), kProgram +
                                    "The request is too large for the helper: the call ApplyDisplayOverrides would "
                                    "be a message of " +
                                    std::to_string(192 + kRequestSize) +
                                    " bytes, and the helper takes at most 4194304 bytes (4 MiB)\n");
  EXPECT_TRUE(helper.calls().empty());
}

class ClientHardeningTest : public sandbox::SandboxTest {};

// A copy of the tool that user 65534 can run, whatever folder the build is in.
std::string toolReachableByNobody() {
  // The mode is set explicitly because create_directories is subject to the umask, and user 65534
  // must be able to pass through the folder to run the copy.
  const std::string folder = "/run/client-tool-test";
  std::filesystem::create_directories(folder);
  std::filesystem::permissions(folder, std::filesystem::perms(0755));
  test_support::installProgram(CLIENT_BINARY, folder + "/privileged-helper-client");
  return folder + "/privileged-helper-client";
}

// The tool runs as an ordinary user (65534) and waits for a helper that
// holds its connection; another process of that user can open the memory of
// an ordinary process of the user, but not the tool's.
TEST_F(ClientHardeningTest, NoProcessOfItsUserCanWriteTheToolsMemoryWhileItHoldsAConnection) {
  // The control for the probe. A probe that failed for some other reason would also report no
  // access, and the check of the tool would then pass without meaning anything.
  ChildProcess ordinary(asNobody({"sleep", "60"}));
  waitUntilRunning(ordinary.pid(), "sleep");
  ASSERT_TRUE(nobodyMayWriteMemoryOf(ordinary.pid())) << "the probe cannot reach an ordinary process";

  // The helper keeps the connection without answering, so the tool is still alive when it is
  // probed. The memory of a process that had exited could not be opened either, and would look
  // protected.
  FakeHelper helper(kSocket, Behaviour::hold);
  // Connecting to a Unix socket needs write permission on its file, which the tool's user would
  // otherwise lack.
  ASSERT_EQ(::chmod(kSocket.c_str(), 0666), 0);
  ChildProcess tool(asNobody({toolReachableByNobody(), "--service", kService, "version"}));
  // A connection shows that the tool itself is running and has come as far as connecting; a probe
  // made earlier could meet setpriv, or the tool before it had protected itself.
  helper.waitForConnections(1);
  EXPECT_FALSE(nobodyMayWriteMemoryOf(tool.pid()));
}

}  // namespace
}  // namespace client_test
