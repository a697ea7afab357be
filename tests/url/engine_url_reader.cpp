// Reads addresses with the web engine's own URL parser: JavaScript's URL in a
// WebKitGTK web view, the parser the engine navigates with.
//
//   engine_url_reader CORPUS RESULTS
//
// CORPUS is a JSON array of [input, base] pairs (base a string or null).
// RESULTS becomes a JSON array of the same length: [href, host] for each
// address that parses, null for each that fails. Exits 0 when RESULTS is
// written, 1 otherwise (with the reason on standard error).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

// Defines the corpus and gives the results as one JSON text.
std::string reading_script(const std::string& corpus_json) {
  return "(() => {\n"
         "  const corpus = " +
         corpus_json +
         ";\n"
         "  return JSON.stringify(corpus.map(([input, base]) => {\n"
         "    try {\n"
         "      const url = base === null ? new URL(input) : new URL(input, base);\n"
         "      return [url.href, url.host];\n"
         "    } catch (e) {\n"
         "      return null;\n"
         "    }\n"
         "  }));\n"
         "})()";
}

struct Run {
  std::string script;
  const char* results_path;
  int exit_code = 1;
};

void on_evaluated(GObject* source, GAsyncResult* result, gpointer data) {
  auto* run = static_cast<Run*>(data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(JSCValue) value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    std::fprintf(stderr, "engine_url_reader: script failed: %s\n", error->message);
  } else {
    g_autofree char* text = jsc_value_to_string(value);
    if (g_file_set_contents(run->results_path, text, -1, &error))
      run->exit_code = 0;
    else
      std::fprintf(stderr, "engine_url_reader: %s\n", error->message);
  }
  gtk_main_quit();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* run = static_cast<Run*>(data);
  webkit_web_view_evaluate_javascript(view, run->script.data(),
                                      static_cast<gssize>(run->script.size()), nullptr, nullptr,
                                      nullptr, on_evaluated, run);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: engine_url_reader CORPUS RESULTS\n");
    return 2;
  }
  gtk_init(&argc, &argv);
  g_autoptr(GError) error = nullptr;
  g_autofree char* corpus = nullptr;
  if (!g_file_get_contents(argv[1], &corpus, nullptr, &error)) {
    std::fprintf(stderr, "engine_url_reader: %s\n", error->message);
    return 1;
  }
  Run run{reading_script(corpus), argv[2]};

  // The view needs a toplevel to run its page; it is never shown.
  GtkWidget* window = gtk_offscreen_window_new();
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &run);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><title>URL reader</title>",
                            "about:blank");
  gtk_main();
  gtk_widget_destroy(window);
  return run.exit_code;
}
