/*
 * Implements the desktop shell on GTK and WebKitGTK. Builder::build checks that the page is among
 * the embedded assets and opens the display; run hands the app to GApplication for the rest of the
 * process. The first activation builds the one web-view window, installs the bridge to the IPC
 * router and runs the setup hook. Later activations only report Reopen. Calls from other threads
 * reach the main loop through a queue that wakes via idle sources, and completion callbacks for
 * page scripts are delayed to at most one per frame.
 */
#include <glib-unix.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/core/assets.h"
#include "shell/core/rendering.h"
#include "shell/internal.h"

namespace tavo::shell {
namespace {

// Node states reach the page at most once a frame: it shows no more, and each one costs it a render.
constexpr std::chrono::milliseconds kStateInterval{16};

// Calls `done` once `kStateInterval` has passed since `started`.
void done_after_interval(std::chrono::steady_clock::time_point started, std::function<void()> done) {
  // Rounded up so that it never fires early. Example: 5 ms after `started`, 11 ms are left and the
  // timeout is 11 ms; after 16.2 ms, ceil(-0.2 ms) is 0 and `done` runs at once.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(kStateInterval - (std::chrono::steady_clock::now() - started));
  if (left.count() <= 0) {
    done();
    return;
  }
  // The heap copy of `done` belongs to the one-shot source, whose destroy notify deletes it after
  // its single run.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(left.count()),
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(done)), [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Wraps the main GtkWindow. After forget() every call answers "window is gone" instead of touching
// a destroyed widget.
class GtkWebWindow final : public Window {
 public:
  GtkWebWindow(std::string label, GtkWindow* window) : label_(std::move(label)), window_(window) {}
  const std::string& label() const override { return label_; }
  Result<void> show() override {
    if (!window_) return err("window is gone");
    gtk_widget_show(GTK_WIDGET(window_));
    // A minimised window stays off the screen until the window manager de-iconifies it.
    if (iconified()) gtk_window_deiconify(window_);
    return {};
  }
  Result<void> hide() override {
    if (!window_) return err("window is gone");
    gtk_widget_hide(GTK_WIDGET(window_));
    return {};
  }
  Result<void> set_focus() override {
    if (!window_) return err("window is gone");
    gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
    return {};
  }
  // Visible means on the screen: a minimised window is not, though GTK still counts it as shown.
  Result<bool> is_visible() override {
    if (!window_) return err("window is gone");
    return gtk_widget_get_visible(GTK_WIDGET(window_)) && !iconified();
  }
  void forget() { window_ = nullptr; }

 private:
  // Before the window is realised it has no GdkWindow, so it counts as not iconified.
  bool iconified() const {
    GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
    return w && (gdk_window_get_state(w) & GDK_WINDOW_STATE_ICONIFIED);
  }

  std::string label_;
  GtkWindow* window_;
};

class GtkShellApp final : public App, public PageHost {
 public:
  // Members are initialised in declaration order, so manifest_ and dispatch_ are ready before
  // router_ reads them, and router_ before events_.
  GtkShellApp(AppManifest manifest, std::vector<std::string> args, Dispatch dispatch, SetupHook setup,
              WindowEventHook window_event)
      : manifest_(manifest), args_(std::move(args)), dispatch_(std::move(dispatch)), setup_(std::move(setup)),
        window_event_(std::move(window_event)),
        router_(*this, Grant(manifest_.data->grant_window, {manifest_.data->grant_permissions.begin(), manifest_.data->grant_permissions.end()}),
                dispatch_, *this),
        events_(*this, router_) {}

  // AppHandle
  Result<void> emit(std::string_view event, std::string payload_json) override {
    // Always reports success; the delivery itself is left to events_.
    events_.emit(event, std::move(payload_json));
    return {};
  }
  // The queue comes from make_main_queue, whose wake-up adds an idle source that calls run() on
  // the main loop.
  void post_to_main(std::function<void()> f) override { main_queue_->post(std::move(f)); }

  // PageHost. Only node states wait for the page, and they are paced to a frame.
  void run_script(std::string script, std::function<void()> done) override {
    // Before the window and bridge exist the script is dropped, and `done` is still called so that
    // no waiter hangs.
    if (!bridge_) {
      if (done) done();
      return;
    }
    if (done) {
      // Records when the script was sent. When the bridge reports completion, the call is held
      // until 16 ms have passed since then; a script done in 4 ms has its `done` called 12 ms
      // later.
      done = [started = std::chrono::steady_clock::now(), done = std::move(done)]() mutable {
        done_after_interval(started, std::move(done));
      };
    }
    bridge_->run_script(std::move(script), std::move(done));
  }
  // Each wake-up is one idle source, which keeps the queue alive until it has run.
  static std::shared_ptr<MainQueue> make_main_queue() {
    // The wake-up holds only a weak reference through `self`, so the queue does not own itself.
    // Each idle source holds a strong reference until its destroy notify runs.
    auto self = std::make_shared<std::weak_ptr<MainQueue>>();
    auto queue = std::make_shared<MainQueue>([self] {
      g_idle_add_full(
          G_PRIORITY_DEFAULT,
          [](gpointer p) -> gboolean {
            (*static_cast<std::shared_ptr<MainQueue>*>(p))->run();
            return G_SOURCE_REMOVE;
          },
          new std::shared_ptr<MainQueue>(self->lock()), [](gpointer p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
    });
    *self = queue;
    return queue;
  }
  // Posted to the main thread and applied to the window named in the manifest, if it exists; any
  // error from the window is ignored.
  void show_main_window() override { on_main([](Window& w) { (void)w.show(); }); }
  void hide_main_window() override { on_main([](Window& w) { (void)w.hide(); }); }
  void focus_main_window() override { on_main([](Window& w) { (void)w.set_focus(); }); }
  // Asks the window directly on the calling thread, without posting. False when there is no window
  // or the query fails.
  bool main_window_visible() override {
    auto* w = window_.get();
    if (!w) return false;
    auto v = w->is_visible();
    return v.ok() && *v;
  }
  void exit(int code) override {
    // Records the code for run(), which prefers it over the status g_application_run returns.
    post_to_main([this, code] {
      exit_code_ = code;
      if (run_hook_) run_hook_(*this, RunEvent::ExitRequested);
      g_application_quit(G_APPLICATION(gtk_app_));
    });
  }

  // App
  Window* get_window(std::string_view label) override {
    // Only the main window can be found.
    return window_ && window_->label() == label ? window_.get() : nullptr;
  }
  Result<void> add_status_item(StatusItemSpec spec) override {
    auto item = detail::make_status_item(*this, std::move(spec));
    if (!item) return err(item.take_error());
    status_items_.push_back(std::move(*item));
    return {};
  }
  const std::vector<std::string>& args() const override { return args_; }
  const AppManifest& manifest() const override { return manifest_; }

  // Returns only through finish(), so the process always ends here.
  [[noreturn]] void run(RunEventHook hook) {
    run_hook_ = std::move(hook);
    const char* id = manifest_.data->identifier;
    GError* error = nullptr;
    // With a session bus, GApplication keeps to one instance under the manifest's identifier. The
    // connection is only a probe and is released at once.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GApplicationFlags flags = G_APPLICATION_DEFAULT_FLAGS;
    if (!bus) {
      g_clear_error(&error);
      // Without a bus, an instance socket takes over that role, with activate() as its callback.
      // If it cannot be claimed, the process exits with 0, and GApplication is then made
      // non-unique.
      if (!detail::claim_instance_socket(id, [this] { activate(); })) finish(0);
      flags = G_APPLICATION_NON_UNIQUE;
    } else {
      g_object_unref(bus);
    }
    gtk_app_ = gtk_application_new(id, flags);
    g_signal_connect(gtk_app_, "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                       static_cast<GtkShellApp*>(self)->activate();
                     }),
                     this);
    // Only the program path goes to the toolkit: our arguments are read by setup_app.
    char* argv0[] = {const_cast<char*>(args_.empty() ? "tavo-node-app" : args_[0].c_str()), nullptr};
    int status = g_application_run(G_APPLICATION(gtk_app_), 1, argv0);
    if (run_hook_) run_hook_(*this, RunEvent::Exit);
    // A code from exit() wins over the loop's status.
    finish(exit_code_ >= 0 ? exit_code_ : status);
  }

 private:
  template <class F>
  void on_main(F f) {
    post_to_main([this, f] {
      if (auto* w = get_window(manifest_.data->window.label)) f(*w);
    });
  }

  // Flushes every stdio stream first, because _exit skips static destructors and stdio's own flush
  // at exit.
  [[noreturn]] static void finish(int code) {
    std::fflush(nullptr);
    ::_exit(code);
  }

  // Built once. A later activation only reports Reopen. A failing setup hook prints its error and
  // exits with 1.
  void activate() {
    if (started_) {
      if (run_hook_) run_hook_(*this, RunEvent::Reopen);
      return;
    }
    started_ = true;
    g_application_hold(G_APPLICATION(gtk_app_));  // the app lives on in the tray with no window shown
    create_main_window();
    if (run_hook_) run_hook_(*this, RunEvent::Ready);
    if (setup_) {
      auto r = setup_(*this);
      if (!r) {
        std::fprintf(stderr, "error while running TAVO Node: %s\n", r.error().c_str());
        finish(1);
      }
    }
  }

  void create_main_window() {
    const WindowConfig& wc = manifest_.data->window;
    GtkWindow* window = GTK_WINDOW(gtk_application_window_new(gtk_app_));
    gtk_window_set_title(window, wc.title);
    gtk_window_set_default_size(window, wc.width, wc.height);
    GdkGeometry geometry{};
    geometry.min_width = wc.min_width;
    geometry.min_height = wc.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(window, wc.resizable);
    gtk_window_set_deletable(window, wc.closable);
    if (wc.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // Wraps the manifest's 32x32 RGBA bytes without copying them, rows of 32*4 = 128 bytes, so
    // they must stay valid while the icon is in use.
    GdkPixbuf* icon = gdk_pixbuf_new_from_data(manifest_.data->window_icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4,
                                               nullptr, nullptr);
    gtk_window_set_icon(window, icon);
    g_object_unref(icon);

    // A web context of the view's own, in which the app scheme serves the embedded asset table.
    // The view holds its own references, so ours are dropped.
    WebKitWebContext* context = webkit_web_context_new();
    detail::register_app_scheme(context, manifest_.assets.table);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm, nullptr));
    g_object_unref(context);
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#ifdef TAVO_TEST_HOOKS
    const char* probe = std::getenv("TAVO_TEST_PAGE_SCRIPT");
    if (probe && *probe) add_test_probe(ucm, settings, probe);
#endif

    // Once bridge_ is set, run_script reaches the page.
    bridge_ = detail::install_bridge(view, ucm, router_);
    detail::install_navigation_policy(view);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    window_ = std::make_unique<GtkWebWindow>(wc.label, window);
    // Returning true keeps the window, when the window-event hook set close_prevented.
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       auto* app = static_cast<GtkShellApp*>(self);
                       WindowEvent ev;
                       if (app->window_event_ && app->window_) app->window_event_(*app->window_, ev);
                       return ev.close_prevented;
                     }),
                     this);
    // Marks the wrapper so that later calls fail cleanly instead of using the destroyed widget.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* app = static_cast<GtkShellApp*>(self);
                       if (app->window_) app->window_->forget();
                     }),
                     this);
    // The same path that build() found in the assets as "/" + url.
    std::string url = std::string(detail::kAppPrefix) + wc.url;
    webkit_web_view_load_uri(view, url.c_str());
    // A window that is not visible at start leaves the app held in the tray.
    if (wc.visible) gtk_widget_show(GTK_WIDGET(window));
  }

#ifdef TAVO_TEST_HOOKS
  // Test hook, compiled only into test builds: a script of the whole-application tests, run in
  // the page after it loads, with the page's console copied to standard output.
  static void add_test_probe(WebKitUserContentManager* ucm, WebKitSettings* settings, const char* path) {
    gchar* source = nullptr;
    // An unreadable file leaves the page without a probe.
    if (!g_file_get_contents(path, &source, nullptr, nullptr)) return;
    // The probe runs only on pages under this origin.
    static const gchar* const kAllow[] = {"tavo://localhost/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, kAllow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
    g_free(source);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // The probe's report lines, flushed at once so that the tests can wait for them.
    webkit_user_content_manager_register_script_message_handler(ucm, "testlog");
    g_signal_connect(ucm, "script-message-received::testlog", G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer) {
                       gchar* line = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
                       std::printf("%s\n", line);
                       std::fflush(stdout);
                       g_free(line);
                     }),
                     nullptr);
    // The engine's bare reply, the bridge benchmark's reference: a message with text holds that
    // text; an empty one is answered with the held text, made into a value as the bridge makes
    // its answers.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "testreply", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::testreply",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                       // Kept across messages. Example: a message "abc" stores "abc" and is
                       // answered "held"; a later empty message is answered "abc".
                       static std::string held;
                       gchar* text = jsc_value_to_string(value);
                       if (*text) held = text;
                       JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), *text ? "held" : held.c_str());
                       g_free(text);
                       webkit_script_message_reply_return_value(reply, v);
                       g_object_unref(v);
                       return TRUE;
                     }),
                     nullptr);
    // A benchmark's turn: answered with the next line on standard input, so that a script can
    // make two pages take turns.
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "testwait", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::testwait", G_CALLBACK(&GtkShellApp::on_test_wait), nullptr);
  }

  struct TestWait {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };

  static gboolean on_test_wait(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    // The reply and the context are referenced until a line arrives. Returning TRUE tells WebKit
    // that the answer comes later.
    auto* wait = new TestWait{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    g_unix_fd_add(STDIN_FILENO, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &GtkShellApp::on_test_line, wait);
    return TRUE;
  }

  static gboolean on_test_line(gint fd, GIOCondition, gpointer p) {
    std::unique_ptr<TestWait> wait(static_cast<TestWait*>(p));
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
    JSCValue* v = jsc_value_new_string(wait->context, line.c_str());
    webkit_script_message_reply_return_value(wait->reply, v);
    g_object_unref(v);
    webkit_script_message_reply_unref(wait->reply);
    g_object_unref(wait->context);
    // One-shot: each wait adds its own fd source.
    return G_SOURCE_REMOVE;
  }
#endif

  AppManifest manifest_;
  std::vector<std::string> args_;
  Dispatch dispatch_;
  SetupHook setup_;
  WindowEventHook window_event_;
  RunEventHook run_hook_;
  // Made at construction, before router_ and events_.
  std::shared_ptr<MainQueue> main_queue_ = make_main_queue();
  IpcRouter router_;
  EventQueue events_;
  GtkApplication* gtk_app_ = nullptr;
  std::unique_ptr<GtkWebWindow> window_;
  std::unique_ptr<detail::Bridge> bridge_;
  std::vector<std::unique_ptr<detail::StatusItem>> status_items_;
  bool started_ = false;
  // -1 until exit() records a code.
  int exit_code_ = -1;
};

}  // namespace

Builder& Builder::invoke_handler(Dispatch dispatch) {
  dispatch_ = std::move(dispatch);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHook hook) {
  window_event_ = std::move(hook);
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(AppManifest manifest, int argc, char** argv) {
  // Fails before the display opens when the start page is not an embedded asset.
  if (!find_asset(manifest.assets.table, std::string("/") + manifest.data->window.url))
    return err(std::string("the page ") + manifest.data->window.url + " is not among the embedded assets");
  std::vector<std::string> args(argv, argv + argc);
  // Where GL runs on the CPU, the page paints on the CPU: set before any thread or web process
  // exists, so that the web process inherits it; a value of the user's own stays.
  if (gl_only_in_software(std::getenv("LIBGL_ALWAYS_SOFTWARE"), "/dev/dri"))
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  // GTK must be usable before the loop starts; without a display this is where it fails.
  if (!gtk_init_check(nullptr, nullptr)) return err("cannot open the display");
  return std::unique_ptr<App>(new GtkShellApp(manifest, std::move(args), dispatch_, setup_, window_event_));
}

void run(std::unique_ptr<App> app, RunEventHook hook) {
  // Never deleted: run() does not return, and the process ends through _exit.
  auto* gtk = static_cast<GtkShellApp*>(app.release());  // lives until the process ends
  gtk->run(std::move(hook));
}

Result<RgbaImage> decode_png_rgba(const unsigned char* data, std::size_t size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  GError* error = nullptr;
  // A failed write or close may leave no GError, hence the fallback message.
  if (!gdk_pixbuf_loader_write(loader, data, size, &error) || !gdk_pixbuf_loader_close(loader, &error)) {
    std::string message = error ? error->message : "cannot decode the image";
    g_clear_error(&error);
    g_object_unref(loader);
    return err(message);
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  // The loader owns its pixbuf. gdk_pixbuf_add_alpha makes a new one that is ours, so the loader
  // is freed now, and loader set to null marks which object the final unref must release.
  if (!gdk_pixbuf_get_has_alpha(pixbuf)) {
    GdkPixbuf* with_alpha = gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
    g_object_unref(loader);
    pixbuf = with_alpha;
    loader = nullptr;
  }
  RgbaImage image;
  image.width = gdk_pixbuf_get_width(pixbuf);
  image.height = gdk_pixbuf_get_height(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* px = gdk_pixbuf_read_pixels(pixbuf);
  image.rgba.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  // Rows may be padded beyond width*4, so each row is copied alone into a tightly packed buffer.
  // Example: a width of 30 with a stride of 128 copies 120 bytes per row and skips 8.
  for (int y = 0; y < image.height; ++y)
    std::memcpy(image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4, px + static_cast<std::size_t>(y) * stride,
                static_cast<std::size_t>(image.width) * 4);
  if (loader) g_object_unref(loader); else g_object_unref(pixbuf);
  return image;
}

}  // namespace tavo::shell
