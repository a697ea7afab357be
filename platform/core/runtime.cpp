#include "platform/core/runtime.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>

namespace ws {
namespace {

// Thrown by fatal_error after the report is written; caught only by the
// run time's thread entry points.
struct FatalUnwind {};

thread_local std::string thread_name = "<unnamed>";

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
  std::string report = "thread '" + thread_name + "' failed at " + where.file + ":" +
                       std::to_string(where.line) + ":\n" + std::string(message) + "\n";
  write_stderr(report);
  throw FatalUnwind{};
}

int start_runtime(void (*main_routine)(), int, char**) {
  std::set_new_handler(out_of_memory);
  thread_name = "main";
  try {
    main_routine();
    return 0;
  } catch (const FatalUnwind&) {
    return FATAL_EXIT_CODE;
  }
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
  try {
    state->result = state->body();
  } catch (const FatalUnwind&) {
    state->failed = true;
  }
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
