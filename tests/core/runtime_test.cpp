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

// The body's own state stays while the body runs, though its handle went.
TEST(Runtime, AThreadOutlivesItsDroppedHandle) {
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool running = false, release = false, done = false;
  };
  auto gate = std::make_shared<Gate>();
  auto captured = std::make_shared<int>(7);
  std::weak_ptr<int> watch = captured;
  {
    auto spawned = ws::spawn_named_thread<int>("outliver", 64 * 1024, [gate, captured]() -> int {
      std::unique_lock hold(gate->lock);
      gate->running = true;
      gate->changed.notify_all();
      gate->changed.wait(hold, [&] { return gate->release; });
      return *captured;
    });
    captured.reset();
    ASSERT_TRUE(spawned);
    std::unique_lock hold(gate->lock);
    gate->changed.wait(hold, [&] { return gate->running; });
  }  // the handle goes unjoined while the body waits
  EXPECT_FALSE(watch.expired()) << "the body's captures went with the handle";
  {
    std::lock_guard hold(gate->lock);
    gate->release = true;
  }
  gate->changed.notify_all();
  // The thread lets go of its state when it ends.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!watch.expired() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(watch.expired());
}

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
