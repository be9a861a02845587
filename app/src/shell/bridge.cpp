#include <sys/random.h>

#include <cstdio>
#include <cstdlib>

#include "shell/core/js_literal.h"
#include "shell/internal.h"

namespace tavo::shell::detail {
namespace {

// A secret of this process, known only to the document-start script of the app's main frame: a
// message without it came from some other frame or page and is refused.
std::string make_token() {
  // Sixteen random bytes become a 32-character lowercase hex token.
  unsigned char raw[16];
  std::size_t got = 0;
  // getrandom may fill fewer bytes than asked; the loop resumes where it stopped until all sixteen
  // are set, and a non-positive return just retries.
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (unsigned char c : raw) {
    // High nibble first, so the byte 0xA7 becomes "a7".
    token.push_back(kHex[c >> 4]);
    token.push_back(kHex[c & 0xF]);
  }
  return token;
}

// The IPC global's one source (ipc_global.js, embedded at build time), run only in the main
// frame of the app's page, where it posts to the "ipc" handler with the secret token.
std::string ipc_script(const std::string& token) {
  return std::string("(() => {\n") + kIpcGlobalScript + R"JS(
  if (window.top !== window || location.protocol !== 'tavo:' || location.host !== 'localhost') return;
  const handler = window.webkit.messageHandlers.ipc;
  const send = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const token = ')JS" + token + R"JS(';
  installTavoIpc((message) => send(stringify({ token, cmd: message.cmd, args: message.args })));
})();)JS";
}

// Read when each message arrives, so it reflects where the view is now, not where it was when the
// script was injected.
bool from_app_page(WebKitWebView* view) { return is_app_page(webkit_web_view_get_uri(view)); }

class WebBridge final : public Bridge {
 public:
  // The token is fixed at construction, before install_bridge builds the injected script from it.
  WebBridge(WebKitWebView* view, IpcRouter& router) : view_(view), router_(router), token_(make_token()) {}

  void run_script(std::string script, std::function<void()> done) override {
    GAsyncReadyCallback on_done = nullptr;
    gpointer boxed = nullptr;
    // Without `done` no callback is passed and nothing is allocated; with it, the function is
    // heap-boxed as user data and evaluated() frees it.
    if (done) {
      on_done = &WebBridge::evaluated;
      boxed = new std::function<void()>(std::move(done));
    }
    webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                        on_done, boxed);
  }

  // Called whether the script ran or failed (a page error, a reload): either way the page is ready for the next.
  static void evaluated(GObject* view, GAsyncResult* result, gpointer boxed) {
    // Takes back ownership of the box made in run_script, so it is freed after `done` runs.
    std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(boxed));
    GError* error = nullptr;
    // Only completion matters here: the result value and any error are released unread.
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) g_object_unref(value);
    if (error) g_error_free(error);
    (*done)();
  }

  const std::string& token() const { return token_; }

  // Returns TRUE on every path: a refused message is answered at once, an accepted one later from
  // the router's responder.
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self_ptr) {
    auto* self = static_cast<WebBridge*>(self_ptr);
    nlohmann::json message;
    if (jsc_value_is_string(value)) {
      gchar* text = jsc_value_to_string(value);
      // Parsing with exceptions off yields a discarded value on bad JSON; that value, like a
      // non-string message, is not an object and is refused below.
      message = nlohmann::json::parse(text, nullptr, false);
      g_free(text);
    }
    if (!message.is_object() || !message.contains("token") || message["token"] != self->token_ ||
        !message.contains("cmd") || !message["cmd"].is_string() || !from_app_page(self->view_)) {
      webkit_script_message_reply_return_error_message(reply, "IPC call refused: not from the application's page");
      return TRUE;
    }
    // The router may answer after this handler returns, so the context and the reply are held
    // until the responder has replied, which then drops both.
    JSCContext* context = jsc_value_get_context(value);
    g_object_ref(context);
    webkit_script_message_reply_ref(reply);
    // A call without "args" gets an empty object.
    auto args = message.contains("args") ? std::move(message["args"]) : nlohmann::json::object();
    self->router_.handle(message["cmd"].get<std::string>(), args, [context, reply](Result<std::string> answer) {
      // All ASCII, the engine takes the text in one copy, one byte a character.
      std::string envelope;
      if (answer.ok()) {
        // Room for the answer, a sixteenth more for escapes and 8 for the wrapper: a 160-byte
        // answer reserves 178.
        envelope.reserve(answer->size() + answer->size() / 16 + 8);
        envelope.append("{\"ok\":");
        append_ascii_json(envelope, *answer);
        envelope.push_back('}');
      } else {
        // ensure_ascii keeps the error envelope ASCII too, and invalid UTF-8 in the message is
        // replaced instead of throwing.
        envelope = nlohmann::json{{"err", answer.error()}}.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
      }
      JSCValue* v = jsc_value_new_string(context, envelope.c_str());
      webkit_script_message_reply_return_value(reply, v);
      g_object_unref(v);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
    return TRUE;
  }

 private:
  WebKitWebView* view_;
  IpcRouter& router_;
  std::string token_;
};

#ifdef TAVO_TEST_HOOKS
// Test hook, compiled only into test builds: with TAVO_TEST_FOREIGN_DOCUMENT set (say about:blank),
// a message carrying the page's token is posted first from the app page, then from that document
// shown in the view in its place; each outcome goes to standard output as
// "TOKEN-POST {address} {outcome}".
class ForeignDocumentPost {
 public:
  // Reacts only to finished loads, handing each to loaded().
  ForeignDocumentPost(WebKitWebView* view, std::string token, std::string foreign)
      : view_(view), token_(std::move(token)), foreign_(std::move(foreign)) {
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer self) {
                       if (event == WEBKIT_LOAD_FINISHED) static_cast<ForeignDocumentPost*>(self)->loaded(v);
                     }),
                     this);
  }

 private:
  void loaded(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    // Stage 0 waits for the app page and posts once; stage 2 waits for the foreign document; at
    // stages 1 and 3 loads are ignored.
    if (stage_ == 0 && is_app_page(uri)) {
      stage_ = 1;
      post("get_state", nlohmann::json::object());
    } else if (stage_ == 2 && uri && foreign_ == uri) {
      stage_ = 3;
      post("set_autostart", {{"enabled", true}});
    }
  }

  void post(const char* cmd, nlohmann::json args) {
    // A well-formed message carrying the real token, so only the posting document differs between
    // the two posts.
    const std::string message = nlohmann::json{{"token", token_}, {"cmd", cmd}, {"args", std::move(args)}}.dump();
    // Body of an async function: the outcome is returned as "answered …" or, when postMessage
    // rejects, "refused …".
    static const char kBody[] =
        "try { return 'answered ' + await window.webkit.messageHandlers.ipc.postMessage(message); }"
        " catch (e) { return 'refused ' + e; }";
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    // The message goes in as the argument `message`, not spliced into the script text, so it needs
    // no quoting.
    g_variant_dict_insert(&dict, "message", "s", message.c_str());
    webkit_web_view_call_async_javascript_function(view_, kBody, -1, g_variant_dict_end(&dict), nullptr, nullptr, nullptr,
                                                   &ForeignDocumentPost::answered, this);
  }

  static void answered(GObject* view, GAsyncResult* result, gpointer self_ptr) {
    auto* self = static_cast<ForeignDocumentPost*>(self_ptr);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
    // The script's returned text, else the call's error message, else "no outcome".
    gchar* text = value ? jsc_value_to_string(value) : g_strdup(error ? error->message : "no outcome");
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view));
    std::printf("TOKEN-POST %s %s\n", uri ? uri : "(none)", text);
    std::fflush(stdout);
    g_free(text);
    if (value) g_object_unref(value);
    g_clear_error(&error);
    // Only the first answer navigates to the foreign document, which moves the test to its second
    // post.
    if (self->stage_ == 1) {
      self->stage_ = 2;
      webkit_web_view_load_uri(self->view_, self->foreign_.c_str());
    }
  }

  WebKitWebView* view_;
  std::string token_;
  std::string foreign_;
  int stage_ = 0;
};
#endif

}  // namespace

// The bridge is passed as signal user data with no disconnect, so the returned object must outlive
// the content manager's signal.
std::unique_ptr<Bridge> install_bridge(WebKitWebView* view, WebKitUserContentManager* ucm, IpcRouter& router) {
  auto bridge = std::make_unique<WebBridge>(view, router);
  static const gchar* const kAllow[] = {"tavo://localhost/*", nullptr};
  std::string source = ipc_script(bridge->token());
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAllow, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "ipc", nullptr);
  // The detailed signal name limits this handler to messages for "ipc".
  g_signal_connect(ucm, "script-message-with-reply-received::ipc", G_CALLBACK(WebBridge::on_message), bridge.get());
#ifdef TAVO_TEST_HOOKS
  const char* foreign = std::getenv("TAVO_TEST_FOREIGN_DOCUMENT");
  if (foreign && *foreign) new ForeignDocumentPost(view, bridge->token(), foreign);  // as long-lived as the view
#endif
  return bridge;
}

namespace {

// New-window requests are always ignored, navigations only when allowed_navigation rejects their
// URI; FALSE leaves every other decision, such as responses, to WebKit's default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    if (!allowed_navigation(webkit_uri_request_get_uri(request))) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// Returning no widget means no new view is created for a window the page tries to open.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void install_navigation_policy(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace tavo::shell::detail
