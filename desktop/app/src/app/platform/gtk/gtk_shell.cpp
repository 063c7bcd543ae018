#include "app/platform/gtk/gtk_shell.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <thread>
#include <vector>

#include "app/platform/gtk/bridge_script.h"
#include "app/platform/gtk/gtk_dialogs.h"
#include "app/platform/gtk/x11_shortcut.h"
#include "files.h"
#include "json/json.h"
#include "log.h"

namespace qzt::platform {

namespace {

constexpr char kHandlerName[] = "qzt";
constexpr std::string_view kClosedText = "the window shell has shut down";
constexpr int kMaxReloads = 3;

// Work handed to the main thread, done in the order it was posted. Once
// closed, nothing more is accepted, so no thread waits on a loop that has
// ended.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
 public:
  MainQueue() : main_id_(std::this_thread::get_id()) {}

  bool on_main() const { return std::this_thread::get_id() == main_id_; }

  bool post(std::function<void()> task) {
    bool schedule = false;
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      tasks_.push_back(std::move(task));
      schedule = !scheduled_;
      scheduled_ = true;
    }
    if (schedule) {
      auto* self = new std::shared_ptr<MainQueue>(shared_from_this());
      g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::dispatch, self,
                      [](gpointer p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
    }
    return true;
  }

  // Refuses further work and runs what was accepted before.
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    run_pending();
  }

  void run_pending() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(tasks_);
      scheduled_ = false;
    }
    for (auto& task : batch) task();
  }

 private:
  static gboolean dispatch(gpointer data) {
    (*static_cast<std::shared_ptr<MainQueue>*>(data))->run_pending();
    return G_SOURCE_REMOVE;
  }

  const std::thread::id main_id_;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool scheduled_ = false;
  bool closed_ = false;
};

// A string owned by GLib, released with g_free.
struct GFree {
  void operator()(char* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<char, GFree>;

// Why a call's argument text is not one JSON object, or none when it is.
// Text that is not JSON is refused with the reason and place the program's
// own reader gives (nlohmann's accept says only yes or no).
std::optional<std::string> args_refusal(std::string_view command, std::string_view args) {
  std::size_t first = args.find_first_not_of(" \t\r\n");
  bool object = first != std::string_view::npos && args[first] == '{';
  if (object && nlohmann::json::accept(args)) return std::nullopt;
  if (object) {
    if (auto parsed = json::parse_value(args); !parsed) {
      return fmt::format(fmt::runtime(kArgsNotJsonText), command, parsed.error().message);
    }
  }
  return fmt::format(fmt::runtime(kArgsNotObjectText), command);
}

std::string json_quote(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Only the scheme and host of an address, so a token in a path or query
// never reaches the log.
std::string origin_of(std::string_view uri) {
  std::size_t sep = uri.find("://");
  if (sep == std::string_view::npos) return std::string(uri.substr(0, uri.find(':')));
  std::size_t end = uri.find_first_of("/?#", sep + 3);
  return std::string(uri.substr(0, end));
}

// The uncompressed size, from the gzip trailer (ISIZE, little-endian).
gint64 gzip_size(std::span<const unsigned char> gz) {
  if (gz.size() < 18) return -1;
  const unsigned char* t = gz.data() + gz.size() - 4;
  return static_cast<gint64>(t[0]) | static_cast<gint64>(t[1]) << 8 |
         static_cast<gint64>(t[2]) << 16 | static_cast<gint64>(t[3]) << 24;
}

class GtkShell;

// One window: its label and widgets, handed to the GTK signal handlers.
struct WindowData {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  int reloads = 0;  // after a crashed web process
};

class GtkShell final : public Shell, private Dialogs {
 public:
  GtkShell(Config config, GtkShellOptions options)
      : config_(std::move(config)),
        options_(options),
        queue_(std::make_shared<MainQueue>()),
        origin_(config_.scheme + "://localhost"),
        shortcuts_(config_.on_shortcut) {
    make_context();
  }

  ~GtkShell() override = default;

  int run(Setup setup) override {
    if (!queue_->on_main() || ran_) {
      logger()->critical("the window shell must be run once, on the thread that made it");
      return 1;
    }
    ran_ = true;
    if (ShellError error = create_window_now(config_.main_window)) {
      logger()->critical("couldn't open the window {}: {}", config_.main_window.label, *error);
      return 1;
    }
    if (setup) {
      try {
        setup(*this);
      } catch (const std::exception& e) {
        logger()->critical("start-up failed: {}", e.what());
        return 1;
      } catch (...) {
        logger()->critical("start-up failed");
        return 1;
      }
    }
    if (!windows_.empty()) gtk_main();
    // The loop has ended: refuse new requests, finish the accepted ones and
    // give GLib one bounded round for what is still queued.
    queue_->close();
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    queue_->run_pending();
    return exit_status_;
  }

  std::optional<std::filesystem::path> app_data_dir() override {
    return xdg_app_data_dir(config_.app_id);
  }

  bool has_window(std::string_view label) override {
    return on_main<bool>([&] { return windows_.contains(label); }, false);
  }

  ShellError create_window(const WindowSpec& window_spec) override {
    return on_main_error([&] { return create_window_now(window_spec); });
  }

  ShellError set_title(std::string_view label, std::string_view title) override {
    return with_window(label, [&](WindowData& w) {
      gtk_window_set_title(GTK_WINDOW(w.window), std::string(title).c_str());
    });
  }

  ShellError show(std::string_view label) override {
    return with_window(label, [](WindowData& w) { gtk_widget_show(w.window); });
  }

  ShellError unminimize(std::string_view label) override {
    return with_window(label, [](WindowData& w) { gtk_window_deiconify(GTK_WINDOW(w.window)); });
  }

  ShellError focus(std::string_view label) override {
    return with_window(label, [this](WindowData& w) {
      // The time of the shortcut's key event lets window managers with
      // focus-stealing prevention accept the request.
      guint32 time = shortcuts_.last_event_time();
      gtk_window_present_with_time(GTK_WINDOW(w.window), time != 0 ? time : GDK_CURRENT_TIME);
    });
  }

  ShellError close(std::string_view label) override {
    return on_main_error([&]() -> ShellError {
      auto it = windows_.find(label);
      if (it == windows_.end()) return not_open(label);
      close_now(it->second.get());
      return std::nullopt;
    });
  }

  ShellError open_print_dialog(std::string_view label) override {
    return with_window(label, [](WindowData& w) {
      // The dialog runs a nested loop until it closes, so it starts from an
      // idle callback and the caller is answered first.
      g_object_ref(w.window);
      g_object_ref(w.view);
      auto* pair = new std::pair<GtkWidget*, WebKitWebView*>(w.window, w.view);
      g_idle_add_full(
          G_PRIORITY_DEFAULT_IDLE,
          [](gpointer p) -> gboolean {
            auto* wv = static_cast<std::pair<GtkWidget*, WebKitWebView*>*>(p);
            if (gtk_widget_get_visible(wv->first)) {  // not closed meanwhile
              WebKitPrintOperation* op = webkit_print_operation_new(wv->second);
              g_signal_connect(op, "failed",
                               G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer) {
                                 logger()->error("printing failed: {}", error->message);
                               }),
                               nullptr);
              webkit_print_operation_run_dialog(op, GTK_WINDOW(wv->first));
              g_object_unref(op);
            }
            return G_SOURCE_REMOVE;
          },
          pair,
          [](gpointer p) {
            auto* wv = static_cast<std::pair<GtkWidget*, WebKitWebView*>*>(p);
            g_object_unref(wv->second);
            g_object_unref(wv->first);
            delete wv;
          });
    });
  }

  ShellError emit(std::string_view event, std::string_view payload_json) override {
    return emit_impl(std::nullopt, event, payload_json);
  }

  ShellError emit_to(std::string_view label, std::string_view event,
                     std::string_view payload_json) override {
    return emit_impl(label, event, payload_json);
  }

  ShellError register_shortcut(std::string_view accelerator) override {
    return on_main_error([&] { return shortcuts_.add(accelerator); });
  }

  ShellError quit(int status) override {
    return on_main_error([&]() -> ShellError {
      exit_status_ = status;
      while (!windows_.empty()) close_now(windows_.begin()->second.get());
      return std::nullopt;
    });
  }

  Dialogs& dialogs() override { return *this; }

 private:
  // Dialogs: shown over the window, answered from their response signal.
  ShellError show_message(MessageDialog dialog, MessageDone done) override {
    return with_window(dialog.window, [&](WindowData& w) {
      show_message_dialog(GTK_WINDOW(w.window), std::move(dialog), std::move(done));
    });
  }

  ShellError choose_files(FileDialog dialog, FilesDone done) override {
    return with_window(dialog.window, [&](WindowData& w) {
      show_file_chooser(GTK_WINDOW(w.window), std::move(dialog), std::move(done));
    });
  }

  // Runs fn on the main thread and waits for it; inline on the main thread.
  template <class R, class F>
  R on_main(F&& fn, R when_closed) {
    if (queue_->on_main()) return fn();
    std::promise<R> promise;
    std::future<R> result = promise.get_future();
    bool posted = queue_->post([&] {
      try {
        promise.set_value(fn());
      } catch (...) {
        promise.set_exception(std::current_exception());
      }
    });
    if (!posted) return when_closed;
    try {
      return result.get();
    } catch (...) {
      // What fn threw on the main thread: answered as a shell that has closed.
      logger()->error("a call on the main thread ended abnormally");
      return when_closed;
    }
  }

  template <class F>
  ShellError on_main_error(F&& fn) {
    return on_main<ShellError>(std::forward<F>(fn), ShellError(std::string(kClosedText)));
  }

  template <class F>
  ShellError with_window(std::string_view label, F&& fn) {
    return on_main_error([&]() -> ShellError {
      auto it = windows_.find(label);
      if (it == windows_.end()) return not_open(label);
      fn(*it->second);
      return std::nullopt;
    });
  }

  static std::string not_open(std::string_view label) {
    return fmt::format("no window labelled '{}' is open", label);
  }

  bool is_own_origin(std::string_view uri) const {
    if (!uri.starts_with(origin_)) return false;
    return uri.size() == origin_.size() ||
           std::string_view("/?#").find(uri[origin_.size()]) != std::string_view::npos;
  }

  bool navigation_allowed(std::string_view uri) const {
    return is_own_origin(uri) || uri == "about:blank" || uri == "about:srcdoc" ||
           uri.starts_with("blob:" + origin_ + "/");
  }

  void make_context() {
    WebKitWebsiteDataManager* data = nullptr;
    if (std::optional<std::filesystem::path> dir = app_data_dir()) {
      // Kept apart from the program's own files in the data folder.
      std::filesystem::path web = *dir / "webkit";
      std::filesystem::path cache =
          std::filesystem::path(g_get_user_cache_dir()) / config_.app_id / "webkit";
      // Both made by make_gtk_shell.
      data = webkit_website_data_manager_new("base-data-directory", web.c_str(),
                                             "base-cache-directory", cache.c_str(), nullptr);
    } else {
      data = webkit_website_data_manager_new_ephemeral();
    }
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    webkit_web_context_set_sandbox_enabled(context_, options_.sandbox);

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, config_.scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config_.scheme.c_str());
    webkit_web_context_register_uri_scheme(
        context_, config_.scheme.c_str(),
        [](WebKitURISchemeRequest* request, gpointer self) {
          static_cast<GtkShell*>(self)->serve(request);
        },
        this, nullptr);

    settings_ = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings_, options_.developer_extras);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings_,
                                                                options_.console_to_stdout);
    webkit_settings_set_javascript_can_open_windows_automatically(settings_, FALSE);
  }

  // Answers a request for qzt://localhost/<path> from the embedded files.
  void serve(WebKitURISchemeRequest* request) {
    auto fail = [&](GIOErrorEnum code, const char* what) {
      GError* error = g_error_new_literal(G_IO_ERROR, code, what);
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
    };
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (uri == nullptr || !is_own_origin(uri)) {
      return fail(G_IO_ERROR_PERMISSION_DENIED, "not the app's origin");
    }
    const char* raw = webkit_uri_scheme_request_get_path(request);
    GCharPtr decoded(g_uri_unescape_string(raw ? raw : "", nullptr));
    if (!decoded) return fail(G_IO_ERROR_INVALID_ARGUMENT, "bad path");
    std::string path(decoded.get());
    while (path.starts_with('/')) path.erase(0, 1);
    if (path.empty() || path.ends_with('/')) path += "index.html";

    std::optional<Asset> asset = config_.assets ? config_.assets(path) : std::nullopt;
    if (!asset) {
      // A route of the single-page interface ("/print") has no file of its
      // own: it gets index.html. A missing file (with an extension) is 404.
      std::string_view name(path);
      if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
      }
      if (name.find('.') == std::string_view::npos && config_.assets) {
        asset = config_.assets("index.html");
      }
    }
    if (!asset) return fail(G_IO_ERROR_NOT_FOUND, "not found");

    // The bytes stay compressed in the program; WebKit does not decode
    // Content-Encoding for custom schemes, so the stream does it.
    GInputStream* raw_stream = g_memory_input_stream_new_from_data(
        asset->gzip_bytes.data(), static_cast<gssize>(asset->gzip_bytes.size()), nullptr);
    GZlibDecompressor* gunzip = g_zlib_decompressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP);
    GInputStream* stream = g_converter_input_stream_new(raw_stream, G_CONVERTER(gunzip));
    g_object_unref(gunzip);
    g_object_unref(raw_stream);

    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, gzip_size(asset->gzip_bytes));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", std::string(asset->mime).c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", config_.csp.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
  }

  ShellError create_window_now(const WindowSpec& window_spec) {
    if (window_spec.label.empty()) return std::string("a window needs a label");
    if (windows_.contains(window_spec.label)) {
      return fmt::format("a window labelled '{}' is already open", window_spec.label);
    }
    auto data = std::make_unique<WindowData>();
    WindowData* w = data.get();
    w->shell = this;
    w->label = window_spec.label;

    // One content manager per window, so every call knows its window.
    w->ucm = webkit_user_content_manager_new();
    const char* allow[] = {nullptr, nullptr};
    std::string pattern = origin_ + "/*";
    allow[0] = pattern.c_str();
    WebKitUserScript* script =
        webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(w->ucm, script);
    webkit_user_script_unref(script);
    g_signal_connect(w->ucm, "script-message-with-reply-received::qzt",
                     G_CALLBACK(&GtkShell::on_script_message), w);
    webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, kHandlerName,
                                                                           nullptr);

    // Further windows share the web process of `main` (about 150 MB less).
    WebKitWebView* related = nullptr;
    if (auto it = windows_.find(config_.main_window.label); it != windows_.end()) {
      related = it->second->view;
    } else if (!windows_.empty()) {
      related = windows_.begin()->second->view;
    }
    GtkWidget* view_widget = related != nullptr
                                 ? GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view",
                                                           related, "user-content-manager", w->ucm,
                                                           "settings", settings_, nullptr))
                                 : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                           context_, "user-content-manager", w->ucm,
                                                           "settings", settings_, nullptr));
    g_object_unref(w->ucm);  // the view holds it now
    w->view = WEBKIT_WEB_VIEW(view_widget);

    g_signal_connect(w->view, "decide-policy", G_CALLBACK(&GtkShell::on_decide_policy), w);
    g_signal_connect(w->view, "create", G_CALLBACK(&GtkShell::on_create), w);
    g_signal_connect(w->view, "close", G_CALLBACK(&GtkShell::on_view_close), w);
    g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(&GtkShell::on_terminated), w);

    w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w->window), window_spec.title.c_str());
    if (window_spec.width > 0 && window_spec.height > 0) {
      gtk_window_set_default_size(GTK_WINDOW(w->window), window_spec.width, window_spec.height);
    }
    if (window_spec.min_width > 0 || window_spec.min_height > 0) {
      GdkGeometry hints{};
      hints.min_width = window_spec.min_width;
      hints.min_height = window_spec.min_height;
      gtk_window_set_geometry_hints(GTK_WINDOW(w->window), nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_container_add(GTK_CONTAINER(w->window), view_widget);
    g_signal_connect(w->window, "destroy", G_CALLBACK(&GtkShell::on_window_destroy), w);

    std::string route = window_spec.route;
    while (route.starts_with('/')) route.erase(0, 1);
    webkit_web_view_load_uri(w->view, (origin_ + "/" + route).c_str());
    gtk_widget_show_all(w->window);
    windows_.emplace(window_spec.label, std::move(data));
    return std::nullopt;
  }

  // Takes the window out of the list at once and destroys it from an idle
  // callback, so a page may close its own window from inside a call.
  void close_now(WindowData* w) {
    auto it = windows_.find(w->label);
    if (it == windows_.end() || it->second.get() != w) return;
    std::unique_ptr<WindowData> data = std::move(it->second);
    windows_.erase(it);
    gtk_widget_hide(w->window);
    g_idle_add(
        [](gpointer p) -> gboolean {
          gtk_widget_destroy(static_cast<WindowData*>(p)->window);
          return G_SOURCE_REMOVE;
        },
        data.release());
    if (windows_.empty()) last_window_gone(w);
  }

  // With the last window the program ends (std::_Exit after the loop). Its
  // web process, shared by every window, is ended first: one left to find
  // its connection gone tears down on its own and can log GLib criticals
  // after the program has ended.
  static void last_window_gone(WindowData* w) {
    webkit_web_view_terminate_web_process(w->view);
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  // Cancels the dialogs of a window that goes (the print dialog runs in a
  // nested loop): printing a view that is gone would crash the program.
  static void cancel_dialogs_of(GtkWidget* window) {
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* it = toplevels; it != nullptr; it = it->next) g_object_ref(it->data);
    for (GList* it = toplevels; it != nullptr; it = it->next) {
      GtkWindow* dialog = GTK_WINDOW(it->data);
      if (GTK_IS_DIALOG(dialog) && gtk_window_get_transient_for(dialog) == GTK_WINDOW(window)) {
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
      }
    }
    g_list_free_full(toplevels, g_object_unref);
  }

  static void on_window_destroy(GtkWidget*, gpointer p) {
    auto* w = static_cast<WindowData*>(p);
    cancel_dialogs_of(w->window);
    g_signal_handlers_disconnect_by_data(w->ucm, w);
    g_signal_handlers_disconnect_by_data(w->view, w);
    g_signal_handlers_disconnect_by_data(w->window, w);
    GtkShell* shell = w->shell;
    auto it = shell->windows_.find(w->label);
    if (it != shell->windows_.end() && it->second.get() == w) {
      // Closed by the user: the list owns the data, kept here until the
      // last window's view has been let go.
      std::unique_ptr<WindowData> data = std::move(it->second);
      shell->windows_.erase(it);
      if (shell->windows_.empty()) last_window_gone(w);
    } else {
      delete w;  // closed through close_now, which released it
    }
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer p) {
    auto* w = static_cast<WindowData*>(p);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;
    }
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION ||
        !w->shell->navigation_allowed(target)) {
      logger()->info("window {}: refused to open {}", w->label, origin_of(target));
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer p) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    logger()->info("window {}: refused to open {} in a new window",
                   static_cast<WindowData*>(p)->label, origin_of(uri ? uri : ""));
    return nullptr;
  }

  static void on_view_close(WebKitWebView*, gpointer p) {
    auto* w = static_cast<WindowData*>(p);
    w->shell->close_now(w);
  }

  // A crashed page is loaded again, a few times at most, so a web process
  // that cannot start at all does not loop.
  static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer p) {
    auto* w = static_cast<WindowData*>(p);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory";
    if (++w->reloads > kMaxReloads) {
      logger()->error("window {}: the web process {} again; not reloading", w->label, why);
      return;
    }
    logger()->error("window {}: the web process {}; reloading", w->label, why);
    webkit_web_view_reload(view);
  }

  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer p) {
    auto* w = static_cast<WindowData*>(p);
    w->shell->handle_call(*w, value, reply);
    return TRUE;
  }

  // A call from a page: {cmd: text, args: JSON text of an object}.
  void handle_call(const WindowData& w, JSCValue* value, WebKitScriptMessageReply* reply) {
    auto fail = [reply](const std::string& text) {
      webkit_script_message_reply_return_error_message(reply, text.c_str());
    };
    const char* page = webkit_web_view_get_uri(w.view);
    if (page == nullptr || !is_own_origin(page)) return fail(std::string(kForeignPageText));
    if (!jsc_value_is_object(value) || jsc_value_is_array(value)) {
      return fail(std::string(kMalformedCallText));
    }
    JSCValue* cmd_value = jsc_value_object_get_property(value, "cmd");
    JSCValue* args_value = jsc_value_object_get_property(value, "args");
    bool shaped = jsc_value_is_string(cmd_value) && jsc_value_is_string(args_value);
    GCharPtr cmd_text(shaped ? jsc_value_to_string(cmd_value) : nullptr);
    GCharPtr args_text(shaped ? jsc_value_to_string(args_value) : nullptr);
    g_object_unref(cmd_value);
    g_object_unref(args_value);
    if (!shaped || !cmd_text || !args_text) return fail(std::string(kMalformedCallText));

    Call call{w.label, cmd_text.get(), args_text.get()};
    if (std::optional<std::string> refusal = args_refusal(call.command, call.args_json)) {
      return fail(*refusal);
    }

    Reply answer(make_sink(reply));
    bool taken = false;
    try {
      taken = config_.on_invoke && config_.on_invoke(call, answer);
    } catch (const std::exception& e) {
      answer.reject(fmt::format(fmt::runtime(kCommandFailedText), call.command, e.what()));
      return;
    } catch (...) {
      answer.reject(fmt::format(fmt::runtime(kCommandFailedText), call.command, "unknown error"));
      return;
    }
    if (!taken && !answer.answered()) {
      answer.reject(unknown_command_text(call.command));
    }
  }

  // The answer goes back to the page on the main thread, from whichever
  // thread the reply is answered on, as text only: a rejection text that
  // starts with kAnswerMark, which the bridge script resolves. WebKit 2.50
  // reads a returned JSCValue in its own context of the calls, made anew after
  // 10 s without calls; a value of any other context (the shell's own, or the
  // call's once let go) left freed text in that context's string table, and
  // WebKit crashed when it let the context go.
  Reply::Sink make_sink(WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_ref(reply);
    std::shared_ptr<MainQueue> queue = queue_;
    return [queue, reply](bool ok, std::string text) {
      // WebKit reads the text as UTF-8 and turns one that is not into no
      // answer at all, so bytes that are not UTF-8 become U+FFFD; a failure
      // text is never taken for an answer.
      if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        GCharPtr valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())));
        text = valid.get();
      }
      if (ok) {
        text.insert(0, kAnswerMark);
      } else if (text.starts_with(kAnswerMark)) {
        text.replace(0, kAnswerMark.size(), "\uFFFD");
      }
      auto deliver = [reply, text = std::move(text)] {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
        webkit_script_message_reply_unref(reply);
      };
      if (queue->on_main()) {
        deliver();
      } else {
        queue->post(std::move(deliver));  // refused only while the process ends
      }
    };
  }

  ShellError emit_impl(std::optional<std::string_view> label, std::string_view event,
                       std::string_view payload_json) {
    if (!nlohmann::json::accept(payload_json)) {
      return fmt::format("the payload of event {} is not JSON", event);
    }
    // Both texts go in as string literals, so nothing in them runs as code.
    std::string script = "window.__QZT__&&window.__QZT__.__emit(" + json_quote(event) + "," +
                         json_quote(payload_json) + ")";
    return on_main_error([&]() -> ShellError {
      auto send = [&](const WindowData& w) {
        const char* uri = webkit_web_view_get_uri(w.view);
        if (uri == nullptr || !is_own_origin(uri)) return;
        webkit_web_view_evaluate_javascript(w.view, script.data(),
                                            static_cast<gssize>(script.size()), nullptr, nullptr,
                                            nullptr, nullptr, nullptr);
      };
      if (label) {
        auto it = windows_.find(*label);
        if (it == windows_.end()) return not_open(*label);
        send(*it->second);
      } else {
        for (const auto& [name, w] : windows_) send(*w);
      }
      return std::nullopt;
    });
  }

  Config config_;
  GtkShellOptions options_;
  std::shared_ptr<MainQueue> queue_;
  const std::string origin_;  // "qzt://localhost"
  X11Shortcuts shortcuts_;
  WebKitWebContext* context_ = nullptr;
  WebKitSettings* settings_ = nullptr;
  std::map<std::string, std::unique_ptr<WindowData>, std::less<>> windows_;  // main thread only
  bool ran_ = false;
  int exit_status_ = 0;  // set by quit()
};

}  // namespace

std::expected<std::unique_ptr<Shell>, std::string> make_gtk_shell(Config config,
                                                                  GtkShellOptions options) {
  if (config.scheme.empty()) return std::unexpected(std::string("the shell needs a URL scheme"));
  if (!config.assets) return std::unexpected(std::string("the shell needs the interface files"));
  if (config.main_window.label.empty()) {
    return std::unexpected(std::string("the shell needs the main window's label"));
  }
  if (options.disable_dmabuf_renderer) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(fmt::format("couldn't open the display {}",
                                       display && *display ? display : "(DISPLAY is not set)"));
  }
  // WebKit is handed the data folder's webkit/; one that cannot be made
  // would end the process inside the web view's sandbox.
  if (std::optional<std::filesystem::path> dir = xdg_app_data_dir(config.app_id)) {
    for (const std::filesystem::path& folder : {*dir, *dir / "webkit"}) {
      if (auto made = make_data_folder(folder); !made) return std::unexpected(made.error());
    }
  }
  return std::make_unique<GtkShell>(std::move(config), options);
}

}  // namespace qzt::platform
