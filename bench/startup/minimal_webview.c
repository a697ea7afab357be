// The smallest GTK 3 + WebKitGTK program that shows a page: one 1280x820
// window, one web view, the engine's default settings. The start-up benchmark
// runs it next to the client to tell the engine's own cost from ours.
//
//   minimal_webview [--client-settings] [--accel=default|never|always]
//                   [--cache=default|viewer|browser|web-browser] URL
//
// --client-settings applies what the client chooses for its web view
// (platform/gtk/gtk_backend.cpp: GtkBackend::build); keep the two in step.
// --accel and --cache change one setting alone, to tell what each costs;
// given after --client-settings they override it.
#include <dirent.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

// The client's rule: compositing pays only with a GPU render node whose
// driver is not a memory-only one (vgem, vkms), and not when software GL is
// forced. Mirrors ws::gtk::software_rendering_only().
static gboolean software_rendering_only(void) {
  const char* forced = getenv("LIBGL_ALWAYS_SOFTWARE");
  if (forced != NULL && forced[0] != '\0' && strcmp(forced, "0") != 0 &&
      strcmp(forced, "false") != 0)
    return TRUE;
  DIR* dri = opendir("/dev/dri");
  if (dri == NULL) return TRUE;
  gboolean software = TRUE;
  struct dirent* entry;
  while ((entry = readdir(dri)) != NULL) {
    if (strncmp(entry->d_name, "renderD", 7) != 0) continue;
    char link[512], target[512];
    snprintf(link, sizeof link, "/sys/class/drm/%s/device/driver", entry->d_name);
    ssize_t n = readlink(link, target, sizeof target - 1);
    const char* driver = "";
    if (n > 0) {
      target[n] = '\0';
      const char* slash = strrchr(target, '/');
      driver = slash != NULL ? slash + 1 : target;
    }
    if (strcmp(driver, "vgem") != 0 && strcmp(driver, "vkms") != 0) {
      software = FALSE;
      break;
    }
  }
  closedir(dri);
  return software;
}

static int usage(void) {
  fprintf(stderr,
          "usage: minimal_webview [--client-settings] [--accel=default|never|always]\n"
          "                       [--cache=default|viewer|browser|web-browser] URL\n");
  return 2;
}

int main(int argc, char** argv) {
  gboolean client_settings = FALSE;
  const char* accel = NULL;
  const char* cache = NULL;
  const char* url = NULL;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "--client-settings") == 0)
      client_settings = TRUE;
    else if (strncmp(argv[i], "--accel=", 8) == 0)
      accel = argv[i] + 8;
    else if (strncmp(argv[i], "--cache=", 8) == 0)
      cache = argv[i] + 8;
    else if (argv[i][0] != '-' && url == NULL)
      url = argv[i];
    else
      return usage();
  }
  if (url == NULL) return usage();

  // Where rendering is software anyway, the client skips the engine's DMA-BUF
  // renderer probe and names the render device, so that this process opens no
  // GL display (ws::gtk::set_software_rendering_switches); the same settings
  // include that.
  if (client_settings && software_rendering_only()) {
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", FALSE);
  }

  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 820);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);

  GtkWidget* view;
  if (!client_settings && accel == NULL && cache == NULL) {
    view = webkit_web_view_new();
  } else {
    WebKitWebContext* context = webkit_web_context_new();
    WebKitSettings* settings = webkit_settings_new();
    if (client_settings) {
      webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      webkit_settings_set_enable_dns_prefetching(settings, FALSE);
      G_GNUC_END_IGNORE_DEPRECATIONS
      webkit_settings_set_enable_page_cache(settings, FALSE);
      webkit_settings_set_enable_developer_extras(settings, FALSE);
      if (software_rendering_only())
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    if (accel != NULL) {
      if (strcmp(accel, "never") == 0)
        webkit_settings_set_hardware_acceleration_policy(settings,
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
      else if (strcmp(accel, "always") == 0)
        webkit_settings_set_hardware_acceleration_policy(
            settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
      else if (strcmp(accel, "default") != 0)
        return usage();
    }
    if (cache != NULL) {
      if (strcmp(cache, "viewer") == 0)
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
      else if (strcmp(cache, "browser") == 0)
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
      else if (strcmp(cache, "web-browser") == 0)
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
      else if (strcmp(cache, "default") != 0)
        return usage();
    }
    view = GTK_WIDGET(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, NULL));
    g_object_unref(settings);
  }

  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
