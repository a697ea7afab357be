// The run time under the shell: the start routine, fatal errors, threads
// with a name and a stack size, and ending the process.
#pragma once

#include <any>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/core/result.h"

namespace ws {

// Where a fatal error was raised. (std::source_location is not available to
// every compiler we build with, the fuzzing clang among them.)
struct SourceLocation {
  const char* file = "";
  unsigned line = 0;

  static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                          unsigned line = __builtin_LINE()) {
    return SourceLocation{file, line};
  }
};

// Exit code of every fatal error of the run time.
inline constexpr int FATAL_EXIT_CODE = 101;

// Runs `main_routine` on the main thread (named "main") and gives the
// process exit code: 0 when it returns, FATAL_EXIT_CODE when a fatal error
// (or any exception) escapes it.
int start_runtime(void (*main_routine)(), int argc, char** argv);

// A fatal error of the calling thread: writes the run time's report (thread
// name, source location, message) to standard error, then unwinds the
// thread. On the main thread start_runtime turns it into exit code 101; on a
// thread from spawn_named_thread, join_thread reports that the body failed.
[[noreturn]] void fatal_error(std::string_view message,
                              SourceLocation where = SourceLocation::current());

// ---------------------------------------------------------------- the guard

// Part of catch_fatal_error: the exception in flight (call only in a catch
// block) as the calling thread's fatal error, reported unless it is the run
// time's own.
std::exception_ptr take_fatal_error(SourceLocation where) noexcept;

// The one guard between our code and whatever calls into it from outside:
// the run time's thread entries, and (through run_guarded) every callback
// from C frames, which no exception may unwind. Runs `body` and gives the
// fatal error that left it, or none when it returned. Any exception is one:
// the run time's own (fatal_error) has written its report already; any
// other is reported here like a fatal error raised at `where`, with a
// message that names it (its type, and its what() where it has one).
template <class F>
std::exception_ptr catch_fatal_error(F&& body,
                                     SourceLocation where = SourceLocation::current()) noexcept {
  try {
    std::forward<F>(body)();
    return nullptr;
  } catch (...) {
    return take_fatal_error(where);
  }
}

// What ends a fatal error caught in a callback on this thread.
using FatalErrorHandler = std::function<void(std::exception_ptr fatal)>;

// Makes `handler` the calling thread's fatal-error handler while this lives
// (the one before it comes back after). An event loop that can end cleanly
// sets one: it keeps the fatal error, ends the loop, and throws it again
// outside the C frames it runs in.
class ScopedFatalErrorHandler {
 public:
  explicit ScopedFatalErrorHandler(FatalErrorHandler handler);
  ~ScopedFatalErrorHandler();
  ScopedFatalErrorHandler(const ScopedFatalErrorHandler&) = delete;
  ScopedFatalErrorHandler& operator=(const ScopedFatalErrorHandler&) = delete;

 private:
  FatalErrorHandler handler_;
  const FatalErrorHandler* previous_;
};

// Ends `fatal`, a fatal error caught in a callback: the thread's handler
// takes it; without one the process ends at once with FATAL_EXIT_CODE.
void end_fatal_error(std::exception_ptr fatal) noexcept;

// The guard of every callback from C frames into our code (signal handlers,
// scheme handlers, D-Bus method handlers, GLib sources): catch_fatal_error,
// then end_fatal_error. Gives whether `body` returned normally.
template <class F>
bool run_guarded(F&& body, SourceLocation where = SourceLocation::current()) noexcept {
  std::exception_ptr fatal = catch_fatal_error(std::forward<F>(body), where);
  if (!fatal) return true;
  end_fatal_error(std::move(fatal));
  return false;
}

// The name the run time knows the calling thread by.
std::string current_thread_name();
std::thread::id current_thread_id();

// A running thread started by spawn_named_thread; join it exactly once.
class JoinHandle {
 public:
  JoinHandle();
  JoinHandle(JoinHandle&&) noexcept;
  JoinHandle& operator=(JoinHandle&&) noexcept;
  ~JoinHandle();

  struct State;
  explicit JoinHandle(std::shared_ptr<State> state);
  std::shared_ptr<State> state;
};

// Starts `body` on a new thread with the given name (at most 15 bytes, the
// Linux limit, so it shows in ps) and exactly `stack_size` bytes of stack.
// Gives the operating system's error when the thread cannot be created.
Result<JoinHandle> spawn_named_thread_raw(std::string name, std::size_t stack_size,
                                          std::function<std::any()> body);

// Waits for the thread; gives the body's result, or an error when the body
// ended with a fatal error.
Result<std::any> join_thread_raw(JoinHandle handle);

template <class T>
Result<JoinHandle> spawn_named_thread(std::string name, std::size_t stack_size,
                                      std::function<T()> body) {
  return spawn_named_thread_raw(
      std::move(name), stack_size,
      [body = std::move(body)]() -> std::any { return std::make_shared<T>(body()); });
}

template <class T>
Result<T> join_thread(JoinHandle handle) {
  auto joined = join_thread_raw(std::move(handle));
  if (!joined) return joined.error();
  return std::move(*std::any_cast<std::shared_ptr<T>>(joined.value()));
}

// Writes `text` to standard error as it stands.
void print_error_line(std::string_view text);

// Ends the process at once with `code`.
[[noreturn]] void exit_process(int code);

}  // namespace ws
