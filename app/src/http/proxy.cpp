/*
 * Reads proxy settings from the environment and picks one for a URL by its scheme.
 * proxies_from_environment fills each field from the first non-empty variable in a fixed priority
 * list. proxy_for matches the URL's scheme case-insensitively and answers the matching field, or
 * nothing for any other scheme.
 */
#include <cstdlib>
#include <initializer_list>
#include <string>

#include "http/http.h"

namespace tavo::http {
namespace {

// Answers the value of the first listed variable that is set and non-empty, so "http_proxy=" falls
// through to "HTTP_PROXY"; an empty string when none qualifies.
std::string first_set(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (const char* v = std::getenv(name); v && *v) return v;
  return {};
}

bool has_scheme(std::string_view url, std::string_view scheme) {
  if (url.size() < scheme.size() + 3 || url.substr(scheme.size(), 3) != "://") return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    const char c = url[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) return false;
  }
  return true;
}

}  // namespace

Proxies proxies_from_environment() {
  Proxies p;
  p.http = first_set({"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"});
  p.https = first_set({"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"});
  p.no_proxy = first_set({"no_proxy", "NO_PROXY"});
  return p;
}

std::string_view proxy_for(const Proxies& proxies, std::string_view url) {
  if (has_scheme(url, "https")) return proxies.https;
  if (has_scheme(url, "http")) return proxies.http;
  return {};
}

}  // namespace tavo::http
