// Start-up: the builder's contents, the context thread, and every fatal path
// as the process meets it (exit code and standard error).
#include "src/lib/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>

#include <fstream>
#include <stdexcept>

#include "context/app_context_builder.h"
#include "platform/core/runtime.h"
#include "src/lib/constants.h"
#include "tests/support/in_process_backend.h"

namespace {

using in_process_backend::control;

// Only the backend is reset; each test builds what it needs, and the fatal paths run their bodies
// in child processes.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override { control().reset(); }
};

TEST_F(Startup, BuilderHoldsTheOpenerAndTwoHooks) {
  ws::AppBuilder builder = client::make_app_builder();
  // The builder holds exactly one plugin; registering the opener again would not grow this list,
  // as the next test shows.
  ASSERT_EQ(builder.plugins.size(), 1u);
  EXPECT_EQ(builder.plugins[0].name, "opener");
  ASSERT_TRUE(builder.plugins[0].opener);
  EXPECT_TRUE(builder.plugins[0].opener->intercept_links);
  EXPECT_TRUE(builder.setup);
  EXPECT_EQ(builder.window_event_hooks.size(), 1u);
}

TEST_F(Startup, ANewerPluginUnderAPresentNameReplacesTheOlder) {
  ws::AppBuilder builder = ws::new_app_builder();
  ws::register_plugin(builder, ws::create_opener_plugin(false));
  ws::register_plugin(builder, ws::Plugin{"other", nullptr});
  // A second "opener" drops the first entry and is appended at the end, so "other" moves to index
  // 0 and the flag comes from this later registration.
  ws::register_plugin(builder, ws::create_opener_plugin(true));
  ASSERT_EQ(builder.plugins.size(), 2u);
  EXPECT_EQ(builder.plugins[0].name, "other");
  EXPECT_EQ(builder.plugins[1].name, "opener");
  EXPECT_TRUE(builder.plugins[1].opener->intercept_links);
}

std::string os_thread_name() {
  char name[32] = {};
  // Linux keeps thread names to 15 characters plus the terminator, so 32 bytes always hold the
  // whole name.
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

TEST_F(Startup, ContextThreadHasExactlyTheStackAndANameTheOsShows) {
  struct Seen {
    std::size_t stack = 0;
    std::string os_name, runtime_name;
  };
  auto spawned =
      ws::spawn_named_thread<Seen>(client::CONTEXT_THREAD_NAME, client::CONTEXT_STACK_SIZE, [] {
        Seen seen;
        pthread_attr_t attr;
        // pthread_getattr_np reports the stack the running thread really got, not the size that
        // was asked for.
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &seen.stack);
        pthread_attr_destroy(&attr);
        seen.os_name = os_thread_name();
        seen.runtime_name = ws::current_thread_name();
        return seen;
      });
  ASSERT_TRUE(spawned);
  auto seen = ws::join_thread<Seen>(std::move(spawned).value());
  ASSERT_TRUE(seen);
  // 8388608 bytes is 8 MiB, the context stack size.
  EXPECT_EQ(seen.value().stack, 8388608u);
  EXPECT_EQ(seen.value().os_name, client::CONTEXT_THREAD_NAME);
  EXPECT_EQ(seen.value().runtime_name, client::CONTEXT_THREAD_NAME);
  // A longer name would be cut short by the OS, and the OS name would no longer equal the
  // runtime's.
  EXPECT_LE(std::string(client::CONTEXT_THREAD_NAME).size(), 15u);
}

TEST_F(Startup, TheRealContextIsComplete) {
  // Built from the embedded asset table, so the shell page must really be present and fetchable.
  ws::AppContext context = context::build_app_context(client::embedded_asset_table());
  EXPECT_EQ(context.config.product_name, "Orvane服务端");
  EXPECT_EQ(context.config.identifier, "com.zuv.cloud.desktop");
  EXPECT_EQ(context.package.version.to_string(), "1.0.0");
  EXPECT_EQ(context.package.package_name, "zuv-cloud-desktop");
  ASSERT_TRUE(context.assets);
  EXPECT_TRUE(context.assets->fetch_asset("/index.html"));
  EXPECT_TRUE(context.authority);
  EXPECT_FALSE(context.page_isolation);
}

// Each fatal path runs in a child process, as the user would meet it.
void run_with_context(client::ContextBody body) {
  // The lambda given to start_runtime captures nothing, so the body reaches it through this
  // static, set before the runtime starts.
  static client::ContextBody held;
  held = std::move(body);
  // The runtime's return value becomes the child's exit code, which each death test compares.
  std::exit(ws::start_runtime([] { client::run_shell_with(held); }, 0, nullptr));
}

// Ignores the asset table and returns the backend's test context, for paths that fail only after
// the context exists.
ws::AppContext good_context(client::AssetTable) { return in_process_backend::make_test_context(); }

// Two reports are expected: the context thread's, with its location and message, then a line
// saying the generated context failed during creation.
TEST_F(Startup, ContextFailureWritesBothReportsAndExits101) {
  EXPECT_EXIT(run_with_context([](client::AssetTable) -> ws::AppContext {
                ws::fatal_error("a required step failed: bad version");
              }),
              ::testing::ExitedWithCode(101),
              "thread 'gen-app-context' failed at .*\na required step failed: bad version\n"
              "the generated application context failed during creation\n$");
}

// Whatever a context body throws, the context thread's report names it and
// start-up ends as for any failure of the context.
TEST_F(Startup, ContextBodyThatThrowsWritesBothReportsAndExits101) {
  struct Case {
    const char* name;
    client::ContextBody body;
    const char* message;
  } cases[] = {
      {"std exception",
       [](client::AssetTable) -> ws::AppContext { throw std::runtime_error("no context today"); },
       "uncaught exception of type std::runtime_error: no context today"},
      {"other value", [](client::AssetTable) -> ws::AppContext { throw 7; },
       "uncaught exception of type int"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pattern is anchored at both ends, so nothing else may reach standard error.
    EXPECT_EXIT(run_with_context(c.body), ::testing::ExitedWithCode(101),
                std::string("^thread 'gen-app-context' failed at [^\n]+:[0-9]+:\n") + c.message +
                    "\nthe generated application context failed during creation\n$");
  }
}

TEST_F(Startup, BuildFailureIsFatal) {
  // The build fails after the context is made; the main thread reports the builder's error after a
  // fixed prefix.
  control().failing = {"build_app"};
  EXPECT_EXIT(run_with_context(good_context), ::testing::ExitedWithCode(101),
              "thread 'main' failed at .*\nerror while building the application: build_app "
              "failed\n$");
}

TEST_F(Startup, SetupHookErrorLeavesTheEventLoopAsAFatalError) {
  // Failing the last setup step makes the setup hook return an error, which reaches the main
  // thread's report with only the step's message.
  control().failing = {"create_tray_icon"};
  EXPECT_EXIT(run_with_context(good_context), ::testing::ExitedWithCode(101),
              "thread 'main' failed at .*\ncreate_tray_icon failed\n$");
}

TEST_F(Startup, QuitFromTheTrayEndsWithZero) {
  // A queued event that chooses quit; a clean exit must leave standard error empty, as "^$"
  // demands.
  control().events = {
      [](ws::AppHandle& app) { in_process_backend::choose_tray_item(app, "quit"); }};
  EXPECT_EXIT(run_with_context(good_context), ::testing::ExitedWithCode(0), "^$");
}

TEST_F(Startup, ThreadThatCannotStartIsFatal) {
  // Too little address space for an 8 MiB stack: the real OS error. In a
  // fresh process: a fork would inherit the stacks that the C library keeps
  // from earlier threads of this suite and start the thread on one of them.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The address-space limit is the current size plus 4 MiB, below the 8 MiB stack: 10000 pages
  // from statm give 40960000 + 4194304 = 45154304 bytes, so the context thread cannot start.
  EXPECT_EXIT(
      {
        rlimit limit;
        getrlimit(RLIMIT_AS, &limit);
        std::ifstream statm("/proc/self/statm");
        long pages = 0;
        statm >> pages;
        limit.rlim_cur = static_cast<rlim_t>(pages) * 4096 + 4 * 1024 * 1024;
        setrlimit(RLIMIT_AS, &limit);
        run_with_context(good_context);
      },
      ::testing::ExitedWithCode(101),
      "thread 'main' failed at .*\nunable to create thread with 8MiB stack: .+\n$");
}

}  // namespace
