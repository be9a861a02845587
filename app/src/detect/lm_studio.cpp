/*
 * Fetches GET /v1/models with a time limit, with proxies taken from the environment and no user
 * agent, and reads the ids from the body. Any transport failure or non-2xx status means
 * unreachable. A 2xx whose body cannot be read, or does not parse, means reachable with no models.
 * The parser accepts both the object form and a one-element array form at both levels, skips
 * unknown keys, and rejects a duplicate or missing field.
 */
#include "detect/lm_studio.h"

#include "http/http.h"
#include "json/reader.h"

namespace tavo::detect {

namespace {

using json::MapAccess;
using json::Reader;
using json::SeqAccess;

// One OpenAiModel: an object (or its one-element array form) whose `id` is a string.
Result<std::string> read_model(Reader& r) {
  std::optional<std::string> id;
  auto on_map = [&](MapAccess& m) -> Result<void> {
    for (;;) {
      auto key = m.next_key();
      if (!key) return Err{key.take_error()};
      if (!*key) break;
      if (**key == "id") {
        if (id) return Err{json::duplicate_field("id")};
        auto v = r.read_string();
        if (!v) return Err{v.take_error()};
        id = std::move(*v);
      } else {
        TAVO_TRY(r.ignore_value());
      }
    }
    if (!id) return Err{json::missing_field("id")};
    return {};
  };
  auto on_seq = [&](SeqAccess& s) -> Result<void> {
    auto more = s.next_element();
    if (!more) return Err{more.take_error()};
    // An empty array has no id and is rejected. More than one element is rejected just below as a
    // trailing element.
    if (!*more) return Err{json::invalid_length(0, "struct OpenAiModel with 1 element")};
    auto v = r.read_string();
    if (!v) return Err{v.take_error()};
    id = std::move(*v);
    auto extra = s.next_element();
    if (!extra) return Err{extra.take_error()};
    if (*extra) return Err{"trailing element"};
    return {};
  };
  TAVO_TRY(r.read_struct("struct OpenAiModel", on_map, on_seq));
  // id is always set on success: on_map returns an error when it is missing, and on_seq assigns it
  // before succeeding.
  return std::move(*id);
}

Result<std::vector<std::string>> read_data(Reader& r) {
  std::vector<std::string> ids;
  auto on_seq = [&](SeqAccess& s) -> Result<void> {
    for (;;) {
      auto more = s.next_element();
      if (!more) return Err{more.take_error()};
      if (!*more) return {};
      auto id = read_model(r);
      if (!id) return Err{id.take_error()};
      ids.push_back(std::move(*id));
    }
  };
  auto not_a_map = [](MapAccess&) -> Result<void> { return Err{"expected a sequence"}; };
  TAVO_TRY(r.read_any_container("a sequence", not_a_map, on_seq));
  return ids;
}

}  // namespace

std::optional<std::vector<std::string>> read_openai_models(std::string_view body) {
  Reader r(body);
  std::optional<std::vector<std::string>> data;
  auto on_map = [&](MapAccess& m) -> Result<void> {
    for (;;) {
      auto key = m.next_key();
      if (!key) return Err{key.take_error()};
      if (!*key) break;
      if (**key == "data") {
        if (data) return Err{json::duplicate_field("data")};
        auto d = read_data(r);
        if (!d) return Err{d.take_error()};
        data = std::move(*d);
      } else {
        TAVO_TRY(r.ignore_value());
      }
    }
    if (!data) return Err{json::missing_field("data")};
    return {};
  };
  auto on_seq = [&](SeqAccess& s) -> Result<void> {
    auto more = s.next_element();
    if (!more) return Err{more.take_error()};
    if (!*more) return Err{json::invalid_length(0, "struct OpenAiModels with 1 element")};
    auto d = read_data(r);
    if (!d) return Err{d.take_error()};
    data = std::move(*d);
    auto extra = s.next_element();
    if (!extra) return Err{extra.take_error()};
    if (*extra) return Err{"trailing element"};
    return {};
  };
  // A fault in any entry, or anything but a clean finish after the value, discards the whole list
  // rather than keeping the ids read so far.
  if (!r.read_struct("struct OpenAiModels", on_map, on_seq).ok() || !r.finish().ok()) return std::nullopt;
  return data;
}

runtime::Task<LmStudioStatus> probe_lm_studio() {
  std::string base(kLmStudioBase);
  auto status = co_await probe_lm_studio_at(std::move(base));
  co_return status;
}

runtime::Task<LmStudioStatus> probe_lm_studio_at(std::string base) {
  http::ClientOptions options;
  options.total_timeout = kLmStudioTimeout;
  options.user_agent.reset();
  options.proxies = http::proxies_from_environment();
  auto client = http::Client::create(options);
  // A client that cannot be built is reported as unreachable, the same as a failed request.
  if (!client) co_return LmStudioStatus{};
  auto request = http::Request::get(base + std::string(kModelsPath));
  auto response = co_await (*client)->send(std::move(request));
  if (!response || response->status() < 200 || response->status() > 299) co_return LmStudioStatus{};
  auto body = co_await response->read_body();
  // The server answered with a 2xx status, so it counts as reachable even when the body cannot be
  // read.
  if (!body) co_return LmStudioStatus{true, {}};
  auto ids = read_openai_models(*body);
  co_return LmStudioStatus{true, ids ? std::move(*ids) : std::vector<std::string>{}};
}

}  // namespace tavo::detect
