/*
 * Starts real processes through runTool and checks how each ending is reported: as success, as an
 * operationFailed error with the tool's trimmed error output, or as a platform error when the
 * launch fails. Scripts are written into the fixture's temporary folder, and run() sorts the
 * result into a RunOutcome and checks that no child process is left. Some tests first change the
 * descriptors, signal actions or signal mask of the calling process, to show that the tool does
 * not inherit them, and undo the change afterwards.
 */
#include "helper/tool_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fstream>
#include <thread>

#include "helper/protocol_types.h"
#include "tests/support/temporary_folder.h"

namespace helper {
namespace {


// How a run ended. run() fills exactly one of the three fields, so an absent message means that
// the tool did not fail with one, while an empty message means that it failed silently.
struct RunOutcome {
  bool succeeded = false;
  std::optional<std::string> operationFailedMessage;
  std::optional<std::string> platformError;
};

RunOutcome run(const std::string& path, const std::vector<std::string>& arguments = {}) {
  RunOutcome outcome;
  try {
    runTool(path, arguments);
    outcome.succeeded = true;
  } catch (const PrivilegedHelperError& error) {
    EXPECT_EQ(error.errorCase(), PrivilegedHelperError::Case::operationFailed);
    outcome.operationFailedMessage = error.text();
  } catch (const PlatformError& error) {
    outcome.platformError = error.what();
  }
  // Whatever happened, the tool has been waited for.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  // ECHILD means that there is no child at all, neither running nor waiting to be collected. A
  // child still running would have made waitpid return 0.
  EXPECT_EQ(errno, ECHILD);
  return outcome;
}

class ToolRunner : public ::testing::Test {
 protected:
  // An executable shell script with this body.
  std::string script(const std::string& body) {
    // The counter gives each script of a test its own file, so a second script does not overwrite
    // the first.
    const std::string path = directory / ("tool" + std::to_string(++count));
    // The stream is a temporary and is closed at the end of this statement. Linux refuses to
    // execute a file that is still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path;
  }

  test_support::TemporaryFolder directory;
  int count = 0;
};

TEST_F(ToolRunner, StatusZeroSucceedsWhateverTheErrorOutput) {
  // The byte \377 is not valid UTF-8, which must not matter when the status is 0.
  EXPECT_TRUE(run(script("echo 'complaint' >&2; printf '\\377' >&2; exit 0")).succeeded);
}

struct MessageCase {
  const char* name;
  // Backslashes are doubled so that one is left for the shell's printf: the script contains \n,
  // and printf turns it into a line break.
  const char* body;
  const char* message;
};

void PrintTo(const MessageCase& test, std::ostream* stream) { *stream << test.name; }

// The names become part of the test names, so they must be unique and consist of letters, digits
// or underscores.
std::string caseName(const ::testing::TestParamInfo<MessageCase>& test) { return test.param.name; }

class ToolFailureMessage : public ToolRunner, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(ToolFailureMessage, IsTheTrimmedErrorOutput) {
  const auto outcome = run(script(GetParam().body));
  // Stops the test when there is no message, because the next line dereferences it.
  ASSERT_TRUE(outcome.operationFailedMessage) << outcome.platformError.value_or("succeeded");
  EXPECT_EQ(*outcome.operationFailedMessage, GetParam().message);
}

// A tool killed by a signal reports its text like one that exits. In the last case the error
// output ends 0.1 seconds before the tool does, so the end of the output must not be taken for the
// end of the process.
INSTANTIATE_TEST_SUITE_P(
    Cases, ToolFailureMessage,
    ::testing::Values(
        MessageCase{"PaddedLine", "printf '   Could not write domain  \\n' >&2; exit 1", "Could not write domain"},
        MessageCase{"InnerBreaksKept", "printf '\\n first\\n\\n second \\n' >&2; exit 1", "first\n\n second"},
        MessageCase{"NoOutput", "exit 1", ""},
        MessageCase{"OnlyBlanksAndBreaks", "printf ' \\t\\r\\n\\n  ' >&2; exit 1", ""},
        // U+00A0, U+2028, U+3000 and U+0085 around the text, U+200B (not white space) kept.
        MessageCase{"UnicodeWhiteSpace",
                    "printf '\\302\\240\\342\\200\\250 text \\343\\200\\200\\302\\205' >&2; exit 4", "text"},
        MessageCase{"ZeroWidthSpaceIsNotWhiteSpace", "printf '\\342\\200\\213x' >&2; exit 1", "\u200Bx"},
        MessageCase{"SignalNineWithText", "echo 'dying' >&2; kill -9 $$", "dying"},
        MessageCase{"ClosedErrorOutputThenFailed", "exec 2>&-; sleep 0.1; exit 3", ""}),
    caseName);

TEST_F(ToolRunner, ErrorOutputThatIsNotUTF8GivesThePathAndStatus) {
  const std::string exited = script("printf 'bad \\377\\376' >&2; exit 2");
  EXPECT_EQ(run(exited).operationFailedMessage, exited + " exited with status 2");

  // These two bytes are an overlong encoding of "/", which UTF-8 forbids. The tool dies by a
  // signal, and its number, 9, takes the place of the exit status in the message.
  const std::string killed = script("printf '\\300\\257' >&2; kill -9 $$");
  EXPECT_EQ(run(killed).operationFailedMessage, killed + " exited with status 9");
}

TEST_F(ToolRunner, ArgumentsReachTheToolVerbatimWithoutAShell) {
  // The script prints its own path and then each argument, with a bar after each. The empty
  // argument therefore shows as two bars in a row, and an unexpanded $HOME or * shows that no
  // shell has touched the text.
  const std::string tool = script("printf '%s|' \"$0\" \"$@\" >&2; exit 1");
  const std::vector<std::string> arguments{"two words", "$HOME", "*", "", "'quoted'", "a;b"};
  EXPECT_EQ(run(tool, arguments).operationFailedMessage, tool + "|two words|$HOME|*||'quoted'|a;b|");
}

TEST_F(ToolRunner, MissingOrNonExecutableFileIsALaunchError) {
  const std::string missing = directory / "missing";
  const auto outcome = run(missing);
  ASSERT_TRUE(outcome.platformError);
  EXPECT_NE(outcome.platformError->find(missing), std::string::npos);
  EXPECT_NE(outcome.platformError->find("No such file or directory"), std::string::npos);

  const std::string notExecutable = script("exit 0");
  ::chmod(notExecutable.c_str(), 0644);
  EXPECT_TRUE(run(notExecutable).platformError) << "no execute bit, not even for root";
  EXPECT_TRUE(run(directory.path()).platformError) << "a directory cannot be launched";
}

TEST_F(ToolRunner, MegabytesOfErrorOutputAreCollectedWhole) {
  // 4 MiB is far more than a pipe holds, so the tool blocks until someone reads. A runner that
  // waited for the exit before reading would never return, and this applies to the successful run
  // below as well.
  constexpr int kOutputSize = 4 * 1024 * 1024;
  const auto failed = run(script("head -c " + std::to_string(kOutputSize) + " /dev/zero | tr '\\0' x >&2; exit 1"));
  ASSERT_TRUE(failed.operationFailedMessage);
  EXPECT_EQ(*failed.operationFailedMessage, std::string(kOutputSize, 'x'));

  EXPECT_TRUE(run(script("head -c " + std::to_string(kOutputSize) + " /dev/zero >&2; exit 0")).succeeded);
}

TEST_F(ToolRunner, TheToolHoldsNoOtherEndOfItsErrorPipe) {
  // Counts the tool's descriptors that refer to the pipe on descriptor 2.
  const std::string tool = script(
      "pipe=$(readlink /proc/$$/fd/2); n=0\n"
      "for fd in /proc/$$/fd/*; do [ \"$(readlink \"$fd\")\" = \"$pipe\" ] && n=$((n+1)); done\n"
      "echo \"$n\" >&2; exit 1");
  // The one descriptor counted is the tool's error output itself. A copy of the write end left
  // open in the tool would make it 2.
  EXPECT_EQ(run(tool).operationFailedMessage, "1");
}

// Descriptors without close-on-exec, as a library or the helper's parent may
// leave them, stay out of the tool too.
TEST_F(ToolRunner, TheToolStartsWithTheStandardStreamsOnly) {
  const int inherited = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(inherited, 0);
  // F_DUPFD takes the lowest free number from 100 up and leaves close-on-exec off, so both a low
  // and a high descriptor are there to be inherited.
  const int inheritedHigh = ::fcntl(inherited, F_DUPFD, 100);
  const auto outcome = run(LIST_OPEN_DESCRIPTORS);
  ::close(inherited);
  ::close(inheritedHigh);
  EXPECT_EQ(outcome.operationFailedMessage.value_or("(no failure)"), "0 1 2");
}

TEST_F(ToolRunner, TheToolStartsWithDefaultSignalHandling) {
  struct sigaction ignore {};
  struct sigaction previous {};
  // An ignored signal stays ignored across exec, unlike one with a handler. If the runner did not
  // restore the default, the script would survive its own kill and exit with 0.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &previous);
  const auto outcome = run(script("kill -INT $$; exit 0"));
  sigaction(SIGINT, &previous, nullptr);
  // The empty message stands for a failure without output. After a success there would be no
  // message at all, and the comparison would fail.
  EXPECT_EQ(outcome.operationFailedMessage, "");
}

// Whatever the calling thread blocks, the tool starts with no signal blocked:
// its SigBlk in /proc is all zeros. The tool is awk, not a shell script: the
// shell would clear its mask itself.
TEST_F(ToolRunner, TheToolStartsWithNoSignalBlocked) {
  sigset_t blocked;
  sigset_t previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGUSR2);
  // A thread's signal mask passes through fork and exec, so the tool would start with these two
  // signals blocked unless the runner cleared them.
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  const auto outcome =
      run("/usr/bin/awk", {"/^SigBlk:/ { print $2 > \"/dev/stderr\" } END { exit 1 }", "/proc/self/status"});
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  EXPECT_EQ(outcome.operationFailedMessage, std::string("0000000000000000"));
}

// Does nothing, but has to be a real handler: a signal set to SIG_IGN would not interrupt a
// blocking call.
void ignoreSignal(int) {}

TEST_F(ToolRunner, InterruptedWaitsAreResumed) {
  struct sigaction interrupt {};
  struct sigaction previous {};
  interrupt.sa_handler = ignoreSignal;  // no SA_RESTART: every blocking call sees EINTR
  sigaction(SIGUSR1, &interrupt, &previous);
  // The signals are aimed at the thread that calls runTool, since another thread could otherwise
  // receive them and no wait would be interrupted.
  const pthread_t runner = pthread_self();
  std::atomic<bool> finished = false;
  std::thread interrupter([&] {
    // The limit lets the thread end even if the run never finishes: 100000 rounds of at least 200
    // microseconds last 20 seconds or more.
    for (int round = 0; round < 100000 && !finished; ++round) {
      pthread_kill(runner, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  // The pause between the two outputs keeps the runner waiting while signals arrive. Both words
  // must still be in the message.
  const auto outcome = run(script("echo start >&2; sleep 0.2; echo end >&2; exit 5"));
  finished = true;
  // The thread is joined before the old action is restored, because a late SIGUSR1 would by
  // default end the whole test process.
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);
  EXPECT_EQ(outcome.operationFailedMessage, "start\nend");
}

}  // namespace
}  // namespace helper
