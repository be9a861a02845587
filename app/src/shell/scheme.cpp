#include <cstring>
#include <span>

#include <libsoup/soup.h>

#include "shell/core/assets.h"
#include "shell/internal.h"

namespace tavo::shell::detail {
namespace {

// Heap copy of the span handed to the engine as user data; the entries it points at must outlive
// the web context.
struct SchemeData {
  std::span<const EmbeddedAsset> table;
};

// Takes no reference of its own to body; the memory stream holds one, so callers drop theirs after
// this returns.
void finish(WebKitURISchemeRequest* request, int status, const char* reason, const char* mime, GBytes* body) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  // The bare type for the engine's checks; the full header (with charset) for the page.
  std::string full(mime);
  // For "text/html; charset=utf-8" the engine gets "text/html"; a type with no ';' is kept whole,
  // because find returns npos and substr then takes everything.
  std::string bare = full.substr(0, full.find(';'));
  webkit_uri_scheme_response_set_content_type(response, bare.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", full.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Drops this function's own references to the response and the stream once the request has been
  // finished.
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer user_data) {
  const auto* data = static_cast<const SchemeData*>(user_data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const EmbeddedAsset* asset = nullptr;
  // The prefix check keeps an address of another host of the scheme from being served, even when
  // its path names an embedded asset.
  if (uri && path && std::strncmp(uri, kAppPrefix, std::strlen(kAppPrefix)) == 0) asset = find_asset(data->table, path);
  if (asset) {
    if (auto bytes = decompress_asset(*asset)) {
      // The bytes move to the heap so their buffer lives as long as the GBytes; the free function
      // deletes the string when the last reference goes.
      auto* owned = new std::string(std::move(*bytes));
      GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
      finish(request, 200, "OK", asset->mime, body);
      g_bytes_unref(body);
      return;
    }
    // An empty static body, with nothing to free.
    GBytes* body = g_bytes_new_static("", 0);
    finish(request, 500, "Internal Server Error", "text/plain; charset=utf-8", body);
    g_bytes_unref(body);
    return;
  }
  // sizeof counts the terminating NUL, hence the minus one: the body is just the nine visible
  // bytes.
  static const char kNotFound[] = "not found";
  GBytes* body = g_bytes_new_static(kNotFound, sizeof kNotFound - 1);
  finish(request, 404, "Not Found", "text/plain; charset=utf-8", body);
  g_bytes_unref(body);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, std::span<const EmbeddedAsset> table) {
  auto* data = new SchemeData{table};
  webkit_web_context_register_uri_scheme(context, "tavo", serve, data, [](gpointer p) { delete static_cast<SchemeData*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Secure lets app pages use features limited to secure contexts; CORS-enabled lets their
  // requests to this scheme pass cross-origin checks.
  webkit_security_manager_register_uri_scheme_as_secure(security, "tavo");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tavo");
}

}  // namespace tavo::shell::detail
