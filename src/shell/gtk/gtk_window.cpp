#include "shell/gtk/gtk_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/diag.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "shell/bridge.h"
#include "shell/bridge_script.h"
#include "shell/gtk/call_pool.h"
#include "shell/gtk/drawing_env.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/startup_trace.h"
#include "shell/gtk/status_icon.h"

#include <glib-unix.h>
#include <malloc.h>
#include <sys/mman.h>

#include <cstdio>
#include <cstring>

namespace tingchao {
namespace {

constexpr const char* kScheme = "tingchao";
constexpr const char* kPageUri = "tingchao://app/";
constexpr const char* kHandlerName = "tingchao";
constexpr const char* kTraceHandlerName = "tingchaoTrace";

// Only with TINGCHAO_TRACE: the page's own milestones, sent as messages to
// a second handler that writes them beside the window's.
constexpr const char* kTraceScript = R"JS(
(() => {
  const handler = window.webkit.messageHandlers.tingchaoTrace;
  const mark = (step) => handler.postMessage(Date.now() + " page: " + step);
  mark("document start");
  document.addEventListener("DOMContentLoaded", () => mark("DOMContentLoaded"));
  window.addEventListener("load", () => mark("load"));
  const cover = "正在更新产品和门店信息…";
  let covered = false;
  const watch = new MutationObserver(() => {
    const text = document.body ? document.body.textContent : "";
    if (!covered && text.includes(cover)) {
      covered = true;
      mark("loading cover shown");
    } else if (covered && !text.includes(cover)) {
      watch.disconnect();
      mark("loading cover gone");
      requestAnimationFrame(() => requestAnimationFrame(() => mark("two frames after the cover")));
    }
  });
  watch.observe(document, { childList: true, subtree: true, characterData: true });
})();
)JS";

void onLoadChangedTrace(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  switch (event) {
    case WEBKIT_LOAD_STARTED:
      return startupTrace("window: load started");
    case WEBKIT_LOAD_REDIRECTED:
      return startupTrace("window: load redirected");
    case WEBKIT_LOAD_COMMITTED:
      return startupTrace("window: load committed");
    case WEBKIT_LOAD_FINISHED:
      return startupTrace("window: load finished");
  }
}

// The page is one local document of forms, lists and a QR picture: the web
// view's features that it never uses stay off. The media settings stay as
// they are, since the chime plays through Web Audio.
void applyViewSettings(WebKitSettings* s) {
  webkit_settings_set_enable_webgl(s, FALSE);
  webkit_settings_set_enable_media_stream(s, FALSE);  // camera and microphone
  webkit_settings_set_enable_webrtc(s, FALSE);
  webkit_settings_set_enable_page_cache(s, FALSE);  // never navigates away
  webkit_settings_set_enable_html5_database(s, FALSE);
  webkit_settings_set_enable_html5_local_storage(s, FALSE);
  webkit_settings_set_enable_site_specific_quirks(s, FALSE);
  webkit_settings_set_enable_smooth_scrolling(s, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(s, FALSE);
}

// Posts `fn` to the GTK main loop. Thread-safe.
void postToMain(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Hands back the resident pages of the web engine's libraries (mapped, but
// idle while no view exists): MADV_PAGEOUT reclaims them like memory
// pressure would, keeping their contents, and they come back on demand when
// the window is built again.
void releaseWebEnginePages() {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  if (maps == nullptr) return;
  char line[512];
  while (std::fgets(line, sizeof line, maps) != nullptr) {
    if (std::strstr(line, "libwebkit2gtk") == nullptr &&
        std::strstr(line, "libjavascriptcoregtk") == nullptr) {
      continue;
    }
    unsigned long start = 0, end = 0;
    if (std::sscanf(line, "%lx-%lx", &start, &end) != 2 || end <= start) continue;
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_PAGEOUT);
  }
  std::fclose(maps);
}

class WindowApp {
 public:
  WindowApp(const WindowSettings& settings, const Bridge& bridge, const WindowHooks& hooks,
            GtkShell& shell)
      : settings_(settings),
        bridge_(bridge),
        hooks_(hooks),
        shell_(shell),
        pool_(static_cast<size_t>(settings.callThreads > 0 ? settings.callThreads : 1),
              static_cast<size_t>(settings.maxCallThreads > 0 ? settings.maxCallThreads : 1)) {}
  ~WindowApp() { releaseAll(); }
  WindowApp(const WindowApp&) = delete;
  WindowApp& operator=(const WindowApp&) = delete;

  // Builds the window of `application` and loads the page; at a later
  // activation (a second launch) presents the window instead, or builds it
  // again when it was closed into the background.
  void activate(GtkApplication* application);
  // Monitoring started or stopped: the status icon follows, and an alert
  // found in the background brings the window up. Main thread.
  void runningChanged();
  // After the main loop has ended: no more answers to the page, every call
  // finished, every reply released.
  void finish();

  GtkWidget* window() const { return window_; }

 private:
  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };

  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* value,
                            WebKitScriptMessageReply* reply, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer);
  static gboolean onStopSignal(gpointer self);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);

  void build(GtkApplication* application);
  // Shows the window, built anew when it is gone, and leaves the background.
  void showWindow();
  // Frees the window, the web view and its WebKit processes; the
  // application stays (held) with the back end alone.
  void enterBackground();
  // The close question: true when the window may close (and the
  // application end), false when it stays or went into the background.
  bool allowClose();
  void dropView();
  void serveAsset(WebKitURISchemeRequest* request);
  void receive(JSCValue* value, WebKitScriptMessageReply* reply);
  void answer(uint64_t id, const std::string& json);  // main thread
  void releaseAll();

  const WindowSettings& settings_;
  const Bridge& bridge_;
  const WindowHooks& hooks_;
  GtkShell& shell_;
  CallPool pool_;

  // Main thread only.
  WebKitWebContext* context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::map<uint64_t, PendingReply> pending_;
  uint64_t nextId_ = 1;
  bool finished_ = false;
  GtkApplication* application_ = nullptr;
  bool activated_ = false;
  // The window is closed and the application held: only the back end runs.
  bool background_ = false;
  std::unique_ptr<StatusIcon> icon_;
  guint signalSources_[2] = {0, 0};

  std::atomic<bool> sawGetState_{false};
};

void WindowApp::activate(GtkApplication* application) {
  application_ = application;
  const bool first = !activated_;
  activated_ = true;
  if (first) {
    // SIGINT and SIGTERM close the window like the user would (and end a
    // run in the background).
    signalSources_[0] = g_unix_signal_add(SIGINT, onStopSignal, this);
    signalSources_[1] = g_unix_signal_add(SIGTERM, onStopSignal, this);
    if (settings_.statusIcon) {
      icon_ = std::make_unique<StatusIcon>(
          settings_.desktopEntry, settings_.iconName,
          StatusIconActions{[this] { showWindow(); },
                            [this] {
                              if (hooks_.start) hooks_.start();
                            },
                            [this] {
                              if (hooks_.pause) hooks_.pause();
                            },
                            [this] {
                              if (application_ != nullptr) {
                                g_application_quit(G_APPLICATION(application_));
                              }
                            }});
    }
    runningChanged();
    if (settings_.startInBackground) {
      diag("window: started in the background");
      enterBackground();
      return;
    }
  }
  if (window_ != nullptr) {
    diag("window: activated again, presenting the window");
    gtk_window_present(GTK_WINDOW(window_));
    return;
  }
  showWindow();
}

void WindowApp::showWindow() {
  if (finished_) return;
  if (window_ == nullptr) {
    build(application_);
    shell_.setWindow(GTK_WINDOW(window_));
  } else {
    gtk_window_present(GTK_WINDOW(window_));
  }
  if (background_) {
    background_ = false;
    diag("window: back from the background");
    if (application_ != nullptr) g_application_release(G_APPLICATION(application_));
  }
}

void WindowApp::enterBackground() {
  if (!background_) {
    background_ = true;
    if (application_ != nullptr) g_application_hold(G_APPLICATION(application_));
  }
  dropView();
  // The view's memory goes back to the system, not only to the allocator's
  // free lists: now, and once more when WebKit has let go of the rest.
  malloc_trim(0);
  g_timeout_add_seconds(
      2,
      [](gpointer) -> gboolean {
        malloc_trim(0);
        releaseWebEnginePages();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  diag("window: in the background, the web view freed");
}

void WindowApp::runningChanged() {
  if (finished_) return;
  const bool running = hooks_.running ? hooks_.running() : false;
  if (icon_) icon_->setRunning(running);
  if (!running && background_ && hooks_.alertPending && hooks_.alertPending()) {
    diag("window: a find in the background, showing the window");
    showWindow();
  }
}

gboolean WindowApp::onDelete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* app = static_cast<WindowApp*>(self);
  return app->allowClose() ? FALSE : TRUE;
}

bool WindowApp::allowClose() {
  if (finished_ || !hooks_.running || !hooks_.running()) return true;
  std::optional<bool> background;
  if (hooks_.backgroundChoice) background = hooks_.backgroundChoice();
  if (!background) {
    GtkWidget* dialog =
        gtk_message_dialog_new(GTK_WINDOW(window_), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                               GTK_BUTTONS_NONE, "关闭窗口后继续在后台监控？");
    gtk_window_set_title(GTK_WINDOW(dialog), settings_.title.c_str());
    enum { kBackground = 1, kQuit = 2 };
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "退出", kQuit, "后台继续监控", kBackground, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kBackground);
    // The answer that keeps monitoring has the focus: Enter takes it.
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), kBackground));
    GtkWidget* remember = gtk_check_button_new_with_label("记住我的选择");
    gtk_container_add(
        GTK_CONTAINER(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), remember);
    gtk_widget_show(remember);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    const bool keep = gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(remember));
    gtk_widget_destroy(dialog);
    if (response != kBackground && response != kQuit) return false;  // dismissed: stay
    background = response == kBackground;
    if (keep && hooks_.rememberBackground) hooks_.rememberBackground(*background);
  }
  if (!*background) return true;
  enterBackground();
  return false;
}

void WindowApp::build(GtkApplication* application) {
  if (!settings_.webDataDir.empty() && makeDirs(settings_.webDataDir, 0700).ok()) {
    std::string data = joinPath(settings_.webDataDir, "data");
    std::string cache = joinPath(settings_.webDataDir, "cache");
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
  } else {
    context_ = webkit_web_context_new_ephemeral();
  }
  // One local page: no memory cache of pages visited before.
  webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(context_, kScheme, onSchemeRequest, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandlerName,
                                                                         nullptr);
  g_signal_connect(content_, "script-message-with-reply-received::tingchao", G_CALLBACK(onMessage),
                   this);
  // window.Desktop over messages to the "tingchao" handler.
  std::string proxy = bridgeScript("installWebKit", bridge_);
  WebKitUserScript* script =
      webkit_user_script_new(proxy.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  if (startupTraceOn()) {
    webkit_user_content_manager_register_script_message_handler(content_, kTraceHandlerName);
    g_signal_connect(
        content_, "script-message-received::tingchaoTrace",
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
          gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
          std::fprintf(stderr, "trace %s\n", text != nullptr ? text : "");
          g_free(text);
        }),
        nullptr);
    WebKitUserScript* trace =
        webkit_user_script_new(kTraceScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, trace);
    webkit_user_script_unref(trace);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                       "user-content-manager", content_, nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
  applyViewSettings(webkit_web_view_get_settings(view_));
  if (startupTraceOn()) {
    g_signal_connect(view_, "load-changed", G_CALLBACK(onLoadChangedTrace), nullptr);
  }
  GdkRGBA background{settings_.red / 255.0, settings_.green / 255.0, settings_.blue / 255.0,
                     settings_.alpha / 255.0};
  webkit_web_view_set_background_color(view_, &background);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The window keeps the application running while it is open.
  if (application != nullptr) gtk_window_set_application(GTK_WINDOW(window_), application);
  gtk_window_set_title(GTK_WINDOW(window_), settings_.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), settings_.width, settings_.height);
  GdkGeometry hints{};
  hints.min_width = settings_.minWidth;
  hints.min_height = settings_.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  GtkCssProvider* css = gtk_css_provider_new();
  std::string rule = format("window { background-color: rgba(%d, %d, %d, %v); }", settings_.red,
                            settings_.green, settings_.blue, settings_.alpha / 255.0);
  gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window_), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  g_signal_connect(window_, "delete-event", G_CALLBACK(onDelete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                     auto* app = static_cast<WindowApp*>(self);
                     app->window_ = nullptr;
                     app->view_ = nullptr;
                   }),
                   this);

  startupTrace("window: view built");
  webkit_web_view_load_uri(view_, kPageUri);
  gtk_widget_show_all(window_);
  startupTrace("window: shown");
}

gboolean WindowApp::onStopSignal(gpointer self) {
  auto* app = static_cast<WindowApp*>(self);
  diag("window: stop signal, closing");
  // A signal ends the application: no close question.
  if (app->window_ != nullptr) gtk_widget_destroy(app->window_);
  if (GApplication* application = g_application_get_default()) {
    g_application_quit(application);
  }
  return G_SOURCE_CONTINUE;
}

void WindowApp::onSchemeRequest(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<WindowApp*>(self)->serveAsset(request);
}

void WindowApp::serveAsset(WebKitURISchemeRequest* request) {
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  if (startupTraceOn()) startupTrace((std::string("window: asset ") + (path ? path : "")).c_str());
  const Asset* asset = settings_.findAsset(path != nullptr ? path : "/");
  if (asset == nullptr) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "未找到：%s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  // Assets are compiled in and live as long as the program: no copy.
  GInputStream* stream = g_memory_input_stream_new_from_data(
      asset->data.data(), static_cast<gssize>(asset->data.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->data.size()));
  std::string mime(asset->contentType.substr(0, asset->contentType.find(';')));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

gboolean WindowApp::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  // The view shows the application's own page only: the proxy of Desktop
  // must never be reachable from anywhere else.
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || uri == nullptr ||
      !g_str_has_prefix(uri, kPageUri)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean WindowApp::onMessage(WebKitUserContentManager*, JSCValue* value,
                              WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<WindowApp*>(self)->receive(value, reply);
  return TRUE;
}

void WindowApp::receive(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto refuse = [&](const std::string& message) {
    JSCValue* v = jsc_value_new_from_json(jsc_value_get_context(value),
                                          dumpJson(Json{{"error", message}}).c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  };
  const gchar* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
  if (uri == nullptr || !g_str_has_prefix(uri, kPageUri)) return refuse("拒绝访问");

  gchar* text = jsc_value_to_json(value, 0);
  auto message = parseJson(text != nullptr ? text : "");
  g_free(text);
  const Json* method = message ? findField(*message, "method") : nullptr;
  const Json* args = message ? findField(*message, "args") : nullptr;
  if (method == nullptr || !method->is_string() || args == nullptr || !args->is_array()) {
    return refuse("调用格式错误");
  }
  std::string name = method->get<std::string>();
  if (name == "GetState" && !sawGetState_.exchange(true)) {
    diag("window: first GetState from the page");
  }

  if (startupTraceOn()) startupTrace(("window: call " + name).c_str());
  uint64_t id = nextId_++;
  pending_[id] = PendingReply{webkit_script_message_reply_ref(reply),
                              JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  bool queued = pool_.submit([this, id, name, arguments = *args] {
    std::string json = bridge_.reply(name, arguments);
    if (startupTraceOn()) startupTrace(("window: answer of " + name + " ready").c_str());
    postToMain([this, id, json = std::move(json)] { answer(id, json); });
  });
  if (!queued) answer(id, dumpJson(Json{{"error", "窗口正在关闭"}}));
}

void WindowApp::answer(uint64_t id, const std::string& json) {
  auto it = pending_.find(id);
  if (it == pending_.end()) return;
  PendingReply p = it->second;
  pending_.erase(it);
  if (!finished_) {
    // The answer reaches the page as a parsed JSON value, never as script.
    if (JSCValue* v = jsc_value_new_from_json(p.context, json.c_str())) {
      webkit_script_message_reply_return_value(p.reply, v);
      g_object_unref(v);
    } else {
      webkit_script_message_reply_return_error_message(p.reply, "无法读取返回值");
    }
  }
  webkit_script_message_reply_unref(p.reply);
  g_object_unref(p.context);
}

void WindowApp::finish() {
  finished_ = true;
  for (guint& source : signalSources_) {
    if (source != 0) g_source_remove(source);
    source = 0;
  }
  pool_.stop();
  // Let the answers posted by the last calls run (they only release).
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  releaseAll();
}

void WindowApp::releaseAll() {
  finished_ = true;
  icon_.reset();
  dropView();
}

void WindowApp::dropView() {
  for (auto& [id, p] : pending_) {
    webkit_script_message_reply_unref(p.reply);
    g_object_unref(p.context);
  }
  pending_.clear();
  shell_.setWindow(nullptr);
  if (window_ != nullptr) {
    gtk_widget_destroy(window_);
    window_ = nullptr;
    view_ = nullptr;
  }
  if (content_ != nullptr) {
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
    content_ = nullptr;
  }
  if (context_ != nullptr) {
    g_object_unref(context_);
    context_ = nullptr;
  }
}

}  // namespace

Status runGtkWindow(const WindowSettings& settings, const Bridge& bridge,
                    const WindowHooks& hooks) {
  // Read by GTK and WebKit when they start; programs that the window starts
  // for the user (the browser) get the environment without them.
  std::vector<std::string> ownEnvironment;
  for (const EnvSetting& e : drawingEnvironment(std::getenv, findRenderNodes())) {
    setenv(e.name.c_str(), e.value.c_str(), /*overwrite=*/0);
    ownEnvironment.push_back(e.name);
  }
  startupTrace("window: module loaded");
  // The X11 class of the window, which the desktop entry's StartupWMClass
  // names.
  if (g_get_prgname() == nullptr) g_set_prgname("tingchao");
  if (!gtk_init_check(nullptr, nullptr)) {
    return Error(errNoDisplay, "无法打开窗口：没有可用的图形显示");
  }
  startupTrace("window: GTK ready");
  gtk_window_set_default_icon_name(settings.iconName.c_str());

  const char* id = g_application_id_is_valid(settings.applicationId.c_str())
                       ? settings.applicationId.c_str()
                       : nullptr;
  GtkApplication* application = gtk_application_new(id, GApplicationFlags(0));
  GError* err = nullptr;
  if (!g_application_register(G_APPLICATION(application), nullptr, &err)) {
    Status s = Error(std::string("无法注册应用：") + (err != nullptr ? err->message : ""));
    g_clear_error(&err);
    g_object_unref(application);
    return s;
  }
  if (g_application_get_is_remote(G_APPLICATION(application))) {
    // Another launch owns the id: its window comes forward, nothing of the
    // back end starts here. Running a remote instance sends the activation
    // and waits until the message has left (a bare activate might not).
    g_application_run(G_APPLICATION(application), 0, nullptr);
    g_object_unref(application);
    if (hooks.forwarded) hooks.forwarded();
    return {};
  }
  if (hooks.claim) {
    if (Status s = hooks.claim(); !s) {
      g_object_unref(application);
      return s;
    }
  }

  auto [appCtx, cancelApp] = Context::withCancel(Context::background());
  GtkShell shell(std::move(ownEnvironment));
  shell.setNotificationIdentity(settings.iconName, settings.desktopEntry);
  if (hooks.openBag) shell.setBagAction(hooks.openBag);
  {
    WindowApp app(settings, bridge, hooks, shell);
    if (hooks.watchRunning) {
      hooks.watchRunning([&app] { postToMain([&app] { app.runningChanged(); }); });
    }
    if (hooks.startup) hooks.startup(appCtx, shell);
    startupTrace("window: back end started");
    struct Activation {
      WindowApp* app;
      GtkShell* shell;
    } activation{&app, &shell};
    gulong activated =
        g_signal_connect(application, "activate", G_CALLBACK(+[](GApplication* a, gpointer data) {
                           auto* act = static_cast<Activation*>(data);
                           act->app->activate(GTK_APPLICATION(a));
                           GtkWidget* w = act->app->window();
                           act->shell->setWindow(w != nullptr ? GTK_WINDOW(w) : nullptr);
                         }),
                         &activation);
    g_application_run(G_APPLICATION(application), 0, nullptr);
    g_signal_handler_disconnect(application, activated);
    // No more news of the back end reaches the window from here on.
    if (hooks.watchRunning) hooks.watchRunning(nullptr);
    shell.setWindow(nullptr);
    // Calls still running see the application context cancelled, and any
    // of them waiting on the main loop gives up.
    shell.close();
    cancelApp();
    app.finish();
  }
  g_object_unref(application);
  if (hooks.shutdown) hooks.shutdown(appCtx);
  return {};
}

}  // namespace tingchao
