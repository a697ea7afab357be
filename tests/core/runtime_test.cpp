// The run time as a process meets it: what a fatal error or any other
// exception leaves on standard error and as exit code, threads whose handle
// goes before they end, and the report's write under signals.
#include "platform/core/runtime.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

// A signal whose handler is installed without SA_RESTART interrupts a write
// that blocks on a full pipe; the report still arrives whole.
TEST(Runtime, TheReportIsWrittenWholeThoughSignalsInterruptIt) {
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  std::string text(1 << 20, 'x');
  text.back() = '\n';
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    dup2(out[1], STDERR_FILENO);
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    sigaction(SIGALRM, &action, nullptr);
    itimerval every{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every, nullptr);
    ws::print_error_line(text);
    std::_Exit(0);
  }
  close(out[1]);
  // A slow reader: the writer fills the pipe and waits, under signals.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string received;
  char buffer[65536];
  while (true) {
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(received.size(), text.size());
}

}  // namespace
