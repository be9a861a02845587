// The floor of the application benchmarks: a shown window with a web view that loads a blank page
// from a custom scheme (registered secure and CORS-enabled like the application's). The probe
// given as the first argument runs at the document's end and reports through "testlog"; "testreply"
// and "testwait" answer as the application's test hooks do: the engine's bare reply of a held text,
// and the next line on standard input.
#include <glib-unix.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static void serve(WebKitURISchemeRequest *r, gpointer d) {
  (void)d;
  static const char page[] = "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>floor</title></head>"
                             "<body><div id=\"root\"></div></body></html>";
  GInputStream *s = g_memory_input_stream_new_from_data(page, sizeof page - 1, NULL);
  webkit_uri_scheme_request_finish(r, s, sizeof page - 1, "text/html");
  g_object_unref(s);
}

static void line(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer d) {
  (void)m; (void)d;
  gchar *s = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  printf("%s\n", s);
  fflush(stdout);
  g_free(s);
}

// A message with text holds that text; an empty one is answered with the held text.
static gboolean bare_reply(WebKitUserContentManager *m, JSCValue *value, WebKitScriptMessageReply *reply, gpointer d) {
  (void)m; (void)d;
  static gchar *held = NULL;
  gchar *text = jsc_value_to_string(value);
  if (*text) { g_free(held); held = g_strdup(text); }
  JSCValue *v = jsc_value_new_string(jsc_value_get_context(value), *text ? "held" : (held ? held : ""));
  g_free(text);
  webkit_script_message_reply_return_value(reply, v);
  g_object_unref(v);
  return TRUE;
}

struct wait { WebKitScriptMessageReply *reply; JSCContext *context; };

static gboolean next_line(gint fd, GIOCondition c, gpointer p) {
  (void)c;
  struct wait *w = p;
  GString *text = g_string_new(NULL);
  char ch;
  while (read(fd, &ch, 1) == 1 && ch != '\n') g_string_append_c(text, ch);
  JSCValue *v = jsc_value_new_string(w->context, text->str);
  webkit_script_message_reply_return_value(w->reply, v);
  g_object_unref(v);
  g_string_free(text, TRUE);
  webkit_script_message_reply_unref(w->reply);
  g_object_unref(w->context);
  g_free(w);
  return G_SOURCE_REMOVE;
}

static gboolean wait_line(WebKitUserContentManager *m, JSCValue *value, WebKitScriptMessageReply *reply, gpointer d) {
  (void)m; (void)d;
  struct wait *w = g_new(struct wait, 1);
  w->reply = webkit_script_message_reply_ref(reply);
  w->context = g_object_ref(jsc_value_get_context(value));
  g_unix_fd_add(STDIN_FILENO, G_IO_IN | G_IO_HUP | G_IO_ERR, next_line, w);
  return TRUE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext *ctx = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(ctx, "floor", serve, NULL, NULL);
  WebKitSecurityManager *sec = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(sec, "floor");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, "floor");
  GtkWidget *w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(w), 1120, 780);
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  gchar *probe = NULL;
  if (argc > 1 && g_file_get_contents(argv[1], &probe, NULL, NULL)) {
    WebKitUserScript *us = webkit_user_script_new(probe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, NULL, NULL);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
    g_free(probe);
  }
  webkit_user_content_manager_register_script_message_handler(ucm, "testlog");
  g_signal_connect(ucm, "script-message-received::testlog", G_CALLBACK(line), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "testreply", NULL);
  g_signal_connect(ucm, "script-message-with-reply-received::testreply", G_CALLBACK(bare_reply), NULL);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "testwait", NULL);
  g_signal_connect(ucm, "script-message-with-reply-received::testwait", G_CALLBACK(wait_line), NULL);
  GtkWidget *v = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, NULL));
  gtk_container_add(GTK_CONTAINER(w), v);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(v), "floor://localhost/");
  gtk_widget_show_all(w);
  gtk_main();
}
