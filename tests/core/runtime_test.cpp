// The run time as a process meets it: what a fatal error or any other
// exception leaves on standard error and as exit code, threads whose handle
// goes before they end, and the report's write under signals.
#include "platform/core/runtime.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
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

struct NotAStdException {};

// What each kind of failure of a guarded call leaves in its report.
struct Thrown {
  const char* name;
  void (*fail)();
  const char* message;  // as a regular expression
};

const Thrown THROWN[] = {
    {"fatal error", [] { ws::fatal_error("a required step failed: why"); },
     "a required step failed: why"},
    {"std exception", [] { throw std::runtime_error("it broke"); },
     "uncaught exception of type std::runtime_error: it broke"},
    {"other value", [] { throw NotAStdException{}; },
     "uncaught exception of type \\(anonymous namespace\\)::NotAStdException"},
    {"int", [] { throw 42; }, "uncaught exception of type int"},
};

// Exactly one report, of the main thread.
std::string main_report(const char* message) {
  return std::string("^thread 'main' failed at [^\n]+:[0-9]+:\n") + message + "\n$";
}

TEST(Runtime, AnythingThatEscapesTheMainRoutineIsReportedAndExits101) {
  for (const Thrown& thrown : THROWN) {
    SCOPED_TRACE(thrown.name);
    static void (*fail)() = nullptr;
    fail = thrown.fail;
    EXPECT_EXIT(std::exit(ws::start_runtime([] { fail(); }, 0, nullptr)),
                ::testing::ExitedWithCode(101), main_report(thrown.message));
  }
}

// A callback from C frames cannot unwind to the main routine: without an
// event loop to carry its fatal error out, the process ends there and then.
TEST(Runtime, AGuardedCallWithoutAHandlerEndsTheProcessAtOnce) {
  for (const Thrown& thrown : THROWN) {
    SCOPED_TRACE(thrown.name);
    static void (*fail)() = nullptr;
    fail = thrown.fail;
    EXPECT_EXIT(std::exit(ws::start_runtime(
                    [] {
                      ws::run_guarded(fail);
                      std::_Exit(3);  // not reached
                    },
                    0, nullptr)),
                ::testing::ExitedWithCode(101), main_report(thrown.message));
  }
}

// An event loop keeps the fatal error its handler is given and throws it
// again once out of the C frames; the main routine then ends with 101 and
// nothing is reported twice.
TEST(Runtime, AHandledFatalErrorIsCarriedOutAndReportedOnce) {
  for (const Thrown& thrown : THROWN) {
    SCOPED_TRACE(thrown.name);
    static void (*fail)() = nullptr;
    fail = thrown.fail;
    EXPECT_EXIT(std::exit(ws::start_runtime(
                    [] {
                      std::exception_ptr kept;
                      int calls = 0;
                      {
                        ws::ScopedFatalErrorHandler loop([&](std::exception_ptr fatal) {
                          kept = fatal;
                          ++calls;
                        });
                        bool returned = ws::run_guarded(fail);
                        // Out of the guard, the thread goes on with the loop.
                        if (returned || calls != 1 || !kept) std::_Exit(3);
                      }
                      std::rethrow_exception(kept);
                    },
                    0, nullptr)),
                ::testing::ExitedWithCode(101), main_report(thrown.message));
  }
}

TEST(Runtime, AGuardedCallThatReturnsLeavesNothing) {
  int ran = 0;
  EXPECT_TRUE(ws::run_guarded([&] { ++ran; }));
  EXPECT_EQ(ran, 1);
}

TEST(Runtime, AThreadBodyThatThrowsFailsItsJoinWithItsReport) {
  for (const Thrown& thrown : THROWN) {
    SCOPED_TRACE(thrown.name);
    testing::internal::CaptureStderr();
    auto spawned = ws::spawn_named_thread<int>("thrower", 64 * 1024, [&]() -> int {
      thrown.fail();
      return 0;
    });
    ASSERT_TRUE(spawned);
    auto joined = ws::join_thread<int>(std::move(spawned).value());
    std::string report = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(joined);
    EXPECT_EQ(joined.error().message, "thread 'thrower' failed");
    EXPECT_TRUE(std::regex_match(report, std::regex("thread 'thrower' failed at .+:[0-9]+:\n" +
                                                    std::string(thrown.message) + "\n")))
        << report;
  }
}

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
  int out[2], signalled[2];
  ASSERT_EQ(pipe(out), 0);
  // The handler tells of each signal here, never waiting for the reader.
  ASSERT_EQ(pipe2(signalled, O_NONBLOCK), 0);
  std::string text(1 << 20, 'x');
  text.back() = '\n';
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    close(signalled[0]);
    dup2(out[1], STDERR_FILENO);
    static int tell = -1;
    tell = signalled[1];
    struct sigaction action {};
    action.sa_handler = [](int) {
      const char mark = 's';
      ssize_t ignored = write(tell, &mark, 1);
      (void)ignored;
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART
    sigaction(SIGALRM, &action, nullptr);
    itimerval every{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every, nullptr);
    ws::print_error_line(text);
    std::_Exit(0);
  }
  close(out[1]);
  close(signalled[1]);
  const int capacity = fcntl(out[0], F_GETPIPE_SZ);
  ASSERT_GT(capacity, 0);
  auto drain_signals = [&] {
    char marks[256];
    while (read(signalled[0], marks, sizeof marks) > 0) {
    }
  };
  // A slow reader: it reads only once the writer has filled the pipe and a
  // signal has come while the pipe stayed full, so every time the writer
  // waits it is interrupted. After the last fill the writer ends.
  auto writer_waited_through_a_signal = [&]() -> ::testing::AssertionResult {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      int queued = 0;
      ioctl(out[0], FIONREAD, &queued);
      if (queued >= capacity) break;
      pollfd ended{out[0], 0, 0};
      if (poll(&ended, 1, 0) == 1 && (ended.revents & POLLHUP))
        return ::testing::AssertionSuccess();
      if (std::chrono::steady_clock::now() > deadline)
        return ::testing::AssertionFailure() << "the writer neither filled the pipe nor ended";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // polls for the state above
    }
    drain_signals();
    pollfd signal{signalled[0], POLLIN, 0};
    if (poll(&signal, 1, 60000) != 1)
      return ::testing::AssertionFailure() << "no signal came while the writer waited";
    return ::testing::AssertionSuccess();
  };
  std::string received;
  char buffer[65536];
  while (true) {
    ASSERT_TRUE(writer_waited_through_a_signal());
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  close(signalled[0]);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(received.size(), text.size());
}

}  // namespace
