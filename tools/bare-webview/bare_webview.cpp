// qzt-bare-webview: the smallest WebKitGTK window, as a yardstick for the
// program's start-up. It opens one 1366x820 window with a page that posts its
// second animation frame, prints "E2E-FIRST-FRAME <ns since the epoch>" when
// the post arrives, and runs until it is ended. The environment matches the
// shell's: WEBKIT_DISABLE_DMABUF_RENDERER=1 unless set, the web process
// sandbox on.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

constexpr char kUsage[] =
    "usage: qzt-bare-webview\n"
    "  opens one bare WebKitGTK window on $DISPLAY, prints \"E2E-FIRST-FRAME <ns since\n"
    "  the epoch>\" at its page's second frame and runs until it is ended: the yardstick\n"
    "  of tools/measure-shell.sh. Takes no arguments.\n"
    "  --help  show this and exit\n";

constexpr char kPage[] = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>bare</title></head>
<body><h1>bare window</h1>
<script>
requestAnimationFrame(() => requestAnimationFrame(() => {
  window.webkit.messageHandlers.frame.postMessage('second frame');
}));
</script></body></html>)HTML";

void on_frame(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::printf("E2E-FIRST-FRAME %lld\n",
              static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // Read before GTK's own options are: it takes none of them either.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc > 1) {
    std::fprintf(stderr, "qzt-bare-webview: takes no arguments, not \"%s\"\n%s", argv[1], kUsage);
    return 2;
  }
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("qzt-bare-webview: couldn't open the display\n", stderr);
    return 1;
  }
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  g_signal_connect(ucm, "script-message-received::frame", G_CALLBACK(on_frame), nullptr);
  webkit_user_content_manager_register_script_message_handler(ucm, "frame");
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", ucm, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "bare window");
  gtk_window_set_default_size(GTK_WINDOW(window), 1366, 820);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  std::_Exit(0);
}
