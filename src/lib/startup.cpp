/*
 * Starts the runtime with shell_main, which reaches run_shell_with through run_shell. That routine
 * fills the builder, then builds the application context on a named thread with an 8 MiB stack,
 * handing it the embedded asset table, and waits for the result. A failed spawn, context or build
 * ends the process. Only after all three succeed is the app built and its event loop run.
 */
#include "src/lib/startup.h"

#include "context/app_context_builder.h"
#include "platform/core/runtime.h"
#include "src/lib/constants.h"
#include "src/lib/setup.h"
#include "src/lib/window_events.h"

namespace client {

int program_entry(int argc, char** argv) { return ws::start_runtime(shell_main, argc, argv); }

void shell_main() { run_shell(); }

void run_shell() { run_shell_with(context::context_thread_main); }

ws::AppBuilder make_app_builder() {
  ws::AppBuilder builder = ws::new_app_builder();
  ws::register_plugin(builder, ws::create_opener_plugin(/*intercept_links=*/true));
  ws::set_setup_hook(builder, setup_shell);
  ws::add_window_event_hook(builder, handle_window_event);
  return builder;
}

void run_shell_with(const ContextBody& context_body) {
  ws::AppBuilder builder = make_app_builder();

  AssetTable assets = embedded_asset_table();
  auto spawned = ws::spawn_named_thread<ws::AppContext>(
      CONTEXT_THREAD_NAME, CONTEXT_STACK_SIZE,
      [assets = std::move(assets), &context_body]() { return context_body(assets); });
  if (!spawned)
    ws::fatal_error(std::string(SPAWN_FAILURE_MESSAGE) + ": " + spawned.error().message);

  auto context = ws::join_thread<ws::AppContext>(std::move(spawned).value());
  if (!context) {
    // The context thread has already written its own report.
    ws::print_error_line(std::string(CONTEXT_FAILURE_MESSAGE) + "\n");
    ws::exit_process(ws::FATAL_EXIT_CODE);
  }

  auto app = ws::build_app(std::move(builder), std::move(context).value());
  if (!app) ws::fatal_error(std::string(BUILD_FAILURE_MESSAGE) + ": " + app.error().message);

  // Run events need no handling here.
  ws::run_event_loop(std::move(app).value(), [](ws::AppHandle&, const ws::RunEvent&) {});
}

}  // namespace client
