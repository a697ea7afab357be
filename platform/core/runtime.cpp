#include "platform/core/runtime.h"

#include <cxxabi.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <typeinfo>

namespace ws {
namespace {

// Thrown by fatal_error after the report is written, and what the guard
// turns any other exception into once it has reported it.
struct FatalUnwind {};

thread_local std::string thread_name = "<unnamed>";
// The innermost ScopedFatalErrorHandler's handler of this thread.
thread_local const FatalErrorHandler* fatal_error_handler = nullptr;

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    // A signal that came before anything was written is no reason to cut
    // the report short.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void write_fatal_report(std::string_view message, SourceLocation where) {
  write_stderr("thread '" + thread_name + "' failed at " + where.file + ":" +
               std::to_string(where.line) + ":\n" + std::string(message) + "\n");
}

// A type's name as written in the source, where the compiler can tell it.
std::string type_name(const std::type_info* type) {
  if (type == nullptr) return "unknown type";
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(type->name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && readable ? readable.get() : type->name();
}

void set_os_thread_name(const std::string& name) {
  // The kernel keeps at most 15 bytes; longer names are refused, not cut.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

[[noreturn]] void out_of_memory() {
  write_stderr("memory allocation failed: out of memory\n");
  std::abort();
}

}  // namespace

struct JoinHandle::State {
  pthread_t thread{};
  std::string name;
  std::function<std::any()> body;
  std::any result;
  bool failed = false;
  bool joined = false;
};

JoinHandle::JoinHandle() = default;
JoinHandle::JoinHandle(std::shared_ptr<State> s) : state(std::move(s)) {}
JoinHandle::JoinHandle(JoinHandle&&) noexcept = default;
JoinHandle& JoinHandle::operator=(JoinHandle&&) noexcept = default;
JoinHandle::~JoinHandle() {
  // A handle dropped without a join leaves the thread running on its own.
  if (state && !state->joined) pthread_detach(state->thread);
}

std::string current_thread_name() { return thread_name; }
std::thread::id current_thread_id() { return std::this_thread::get_id(); }

void fatal_error(std::string_view message, SourceLocation where) {
  write_fatal_report(message, where);
  throw FatalUnwind{};
}

ScopedFatalErrorHandler::ScopedFatalErrorHandler(FatalErrorHandler handler)
    : handler_(std::move(handler)), previous_(fatal_error_handler) {
  fatal_error_handler = &handler_;
}

ScopedFatalErrorHandler::~ScopedFatalErrorHandler() { fatal_error_handler = previous_; }

std::exception_ptr take_fatal_error(SourceLocation where) noexcept {
  try {
    throw;
  } catch (const FatalUnwind&) {
    return std::current_exception();
  } catch (const std::exception& e) {
    write_fatal_report("uncaught exception of type " + type_name(&typeid(e)) + ": " + e.what(),
                       where);
  } catch (...) {
    write_fatal_report(
        "uncaught exception of type " + type_name(abi::__cxa_current_exception_type()), where);
  }
  return std::make_exception_ptr(FatalUnwind{});
}

void end_fatal_error(std::exception_ptr fatal) noexcept {
  if (fatal_error_handler == nullptr) exit_process(FATAL_EXIT_CODE);
  (*fatal_error_handler)(std::move(fatal));
}

int start_runtime(void (*main_routine)(), int, char**) {
  std::set_new_handler(out_of_memory);
  thread_name = "main";
  return catch_fatal_error(main_routine) ? FATAL_EXIT_CODE : 0;
}

namespace {

// `raw` is the thread's own share of its state, handed over by
// spawn_named_thread_raw: the state lives as long as the thread needs it,
// whatever becomes of the join handle.
void* thread_entry(void* raw) {
  std::shared_ptr<JoinHandle::State> state =
      std::move(*std::unique_ptr<std::shared_ptr<JoinHandle::State>>(
          static_cast<std::shared_ptr<JoinHandle::State>*>(raw)));
  thread_name = state->name;
  set_os_thread_name(state->name);
  // A failed body's join reports the failure.
  if (catch_fatal_error([&] { state->result = state->body(); })) state->failed = true;
  state->body = nullptr;
  return nullptr;
}

}  // namespace

Result<JoinHandle> spawn_named_thread_raw(std::string name, std::size_t stack_size,
                                          std::function<std::any()> body) {
  auto state = std::make_shared<JoinHandle::State>();
  state->name = std::move(name);
  state->body = std::move(body);

  pthread_attr_t attr;
  if (int err = pthread_attr_init(&attr)) return Error{std::strerror(err)};
  int err = pthread_attr_setstacksize(&attr, stack_size);
  auto thread_share = std::make_unique<std::shared_ptr<JoinHandle::State>>(state);
  if (!err) err = pthread_create(&state->thread, &attr, thread_entry, thread_share.get());
  if (!err) thread_share.release();  // the thread's now
  pthread_attr_destroy(&attr);
  if (err)
    return Error{std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"};
  return JoinHandle(std::move(state));
}

Result<std::any> join_thread_raw(JoinHandle handle) {
  auto state = std::move(handle.state);
  if (!state || state->joined) return Error{"thread already joined"};
  if (int err = pthread_join(state->thread, nullptr)) {
    // Nobody can join it any more: it cleans up after itself.
    pthread_detach(state->thread);
    return Error{std::strerror(err)};
  }
  state->joined = true;
  if (state->failed) return Error{"thread '" + state->name + "' failed"};
  return std::move(state->result);
}

void print_error_line(std::string_view text) { write_stderr(text); }

void exit_process(int code) {
  // Only our own streams: fflush(nullptr) would wait on a thread that is
  // blocked reading standard input.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace ws
