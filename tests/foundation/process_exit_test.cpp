#include "helper/process_exit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// The idle exit comes from a connection's thread while others still run: no
// exit handler may run then, and the status must come through.
TEST(ProcessExitDeathTest, EndsWithTheStatusAndRunsNoExitHandler) {
  EXPECT_EXIT(
      {
        std::atexit([] { std::fputs("an exit handler ran\n", stderr); });
        std::thread([] {
          for (;;) ::pause();
        }).detach();
        helper::endProcess(3);
      },
      ::testing::ExitedWithCode(3), "^$");
}

}  // namespace
