/*
 * Reads, checks and writes the app's settings file. Two readers fill an AppConfig on top of the
 * defaults: read_config streams the file's text, and read_config_value walks a value already
 * parsed from the page. Both accept an object of named fields or an array of values in field
 * order. Both read the backend, tagged by `kind`, as a map or a sequence. validate_config is a
 * separate step that save_config does not run; save_config writes pretty JSON to a temporary file
 * beside the settings and renames it over them.
 */
#include "config/config.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "base/files.h"
#include "base/os_error.h"
#include "base/text.h"
#include "json/writer.h"

#ifndef TAVO_DEFAULT_GATEWAY
// The build may define TAVO_DEFAULT_GATEWAY to set the gateway that default_config uses.
#define TAVO_DEFAULT_GATEWAY "wss://gateway.tavo.example"
#endif

namespace tavo::config {
namespace {

using json::Content;
using json::MapAccess;
using json::Reader;
using json::SeqAccess;

// The position of each name is its ConfigField value. identify_config_field, the duplicate marks
// in read_config and both array forms cast between the two, so the enum must list its fields in
// this order.
constexpr std::array<std::string_view, 8> kFieldNames = {
    "onboarded", "walletBackedUp", "model", "backend", "gateway", "keypairPath", "parallel", "knownNodeId"};
// The index of a kind is the number that backend_from_rest and read_backend work with: 0 auto, 1
// managed, 2 byo.
const std::vector<std::string_view> kBackendKinds = {"auto", "managed", "byo"};
constexpr std::string_view kByoExpected = "struct variant Backend::Byo with 2 elements";
constexpr std::string_view kBackendExpected = "internally tagged enum Backend";

// Cuts the settings path at its last slash. settings_path always holds one, so a home of /home/u
// gives /home/u/.tavo-node.
std::string settings_folder() {
  std::string path = settings_path();
  path.resize(path.rfind('/'));
  return path;
}

// ---- reading a Backend once its kind is known (shared by text and parsed values) -------------

std::string seq_length_text(std::size_t count) {
  // 1 gives "1 element in sequence"; 0 and 2 take the plural.
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

Result<std::string> content_string(const Content& c) {
  if (c.kind == Content::Kind::String) return c.s;
  return Err{json::invalid_type(c.unexpected(), "a string")};
}

// Null is an absent string; anything else must be a string.
Result<std::optional<std::string>> content_optional_string(const Content& c) {
  if (c.kind == Content::Kind::Null) return std::optional<std::string>{};
  auto s = content_string(c);
  if (!s) return Err{s.take_error()};
  return std::optional<std::string>{std::move(*s)};
}

// A Byo's members as buffered content, read in the order they came; a key twice is a duplicate.
Result<void> byo_members(const Content& members, std::optional<std::string>& url,
                         std::optional<std::optional<std::string>>& local_id) {
  // Keys other than url and localId are passed over. localId is doubly optional so that an
  // explicit null (outer set, inner empty) still counts toward the duplicate check.
  for (const auto& [key, value] : members.map) {
    if (key == "url") {
      if (url) return Err{json::duplicate_field("url")};
      auto v = content_string(value);
      if (!v) return Err{v.take_error()};
      url = std::move(*v);
    } else if (key == "localId") {
      if (local_id) return Err{json::duplicate_field("localId")};
      auto v = content_optional_string(value);
      if (!v) return Err{v.take_error()};
      local_id = std::move(*v);
    }
  }
  return {};
}

// `rest` is the object without its kind (a map) or the array after its kind (a sequence).
Result<Backend> backend_from_rest(std::size_t kind, const Content& rest) {
  // Kinds 0 and 1 carry nothing: a non-empty sequence is a length error, while a map's extra
  // members are ignored.
  if (kind != 2) {
    if (rest.kind == Content::Kind::Seq && !rest.seq.empty())
      return Err{json::invalid_length(rest.seq.size(), seq_length_text(0))};
    return kind == 0 ? Backend::automatic() : Backend::managed();
  }
  // A Byo sequence must hold exactly url and localId. Each element is checked before the count, so
  // ["byo", 5] reports the type of 5 rather than the length.
  if (rest.kind == Content::Kind::Seq) {
    if (rest.seq.empty()) return Err{json::invalid_length(0, kByoExpected)};
    auto url = content_string(rest.seq[0]);
    if (!url) return Err{url.take_error()};
    if (rest.seq.size() < 2) return Err{json::invalid_length(1, kByoExpected)};
    auto local_id = content_optional_string(rest.seq[1]);
    if (!local_id) return Err{local_id.take_error()};
    if (rest.seq.size() > 2) return Err{json::invalid_length(rest.seq.size(), seq_length_text(2))};
    return Backend::byo(std::move(*url), std::move(*local_id));
  }
  std::optional<std::string> url;
  std::optional<std::optional<std::string>> local_id;
  TAVO_TRY(byo_members(rest, url, local_id));
  if (!url) return Err{json::missing_field("url")};
  // An absent localId reads the same as a null one.
  return Backend::byo(std::move(*url), local_id ? std::move(*local_id) : std::nullopt);
}

// ---- parsed values: visited as buffered content, objects in the byte order of their keys ------

Content content_of(const nlohmann::json& v) {
  Content c;
  switch (v.type()) {
    case nlohmann::json::value_t::boolean: c.kind = Content::Kind::Bool; c.b = v.get<bool>(); break;
    case nlohmann::json::value_t::number_unsigned: c.kind = Content::Kind::U64; c.u = v.get<std::uint64_t>(); break;
    case nlohmann::json::value_t::number_integer: {
      const auto i = v.get<std::int64_t>();
      // Non-negative integers become U64 so they read like unsigned numbers. A stored 8 satisfies
      // parallel, while -1 stays I64 and is rejected as a value, not a type.
      if (i >= 0) { c.kind = Content::Kind::U64; c.u = static_cast<std::uint64_t>(i); }
      else { c.kind = Content::Kind::I64; c.i = i; }
      break;
    }
    case nlohmann::json::value_t::number_float: c.kind = Content::Kind::F64; c.f = v.get<double>(); break;
    case nlohmann::json::value_t::string: c.kind = Content::Kind::String; c.s = v.get_ref<const std::string&>(); break;
    case nlohmann::json::value_t::array:
      c.kind = Content::Kind::Seq;
      for (const auto& e : v) c.seq.push_back(content_of(e));
      break;
    case nlohmann::json::value_t::object:
      c.kind = Content::Kind::Map;
      for (const auto& [k, e] : v.items()) c.map.push_back(json::ContentMember{k, content_of(e)});
      break;
    default: break;  // null, discarded
  }
  return c;
}

Result<Backend> backend_from_content(const Content& c) {
  // In the map form, `kind` may stand anywhere; every other member is kept, in order, for
  // backend_from_rest.
  if (c.kind == Content::Kind::Map) {
    std::optional<std::size_t> kind;
    Content rest;
    rest.kind = Content::Kind::Map;
    for (const auto& [key, value] : c.map) {
      if (key == "kind") {
        // A kind that is not a string, or an unknown kind, fails as soon as it is seen, before the
        // other members are judged.
        if (value.kind != Content::Kind::String) return Err{json::invalid_type(value.unexpected(), "variant identifier")};
        std::size_t i = 0;
        while (i < kBackendKinds.size() && kBackendKinds[i] != value.s) ++i;
        if (i == kBackendKinds.size()) return Err{json::unknown_variant(value.s, kBackendKinds)};
        kind = i;
      } else {
        rest.map.push_back(json::ContentMember{key, value});
      }
    }
    if (!kind) return Err{json::missing_field("kind")};
    return backend_from_rest(*kind, rest);
  }
  // In the sequence form, the first element is the kind and the rest are the variant's values; []
  // is a missing kind.
  if (c.kind == Content::Kind::Seq) {
    if (c.seq.empty()) return Err{json::missing_field("kind")};
    const Content& tag = c.seq[0];
    if (tag.kind != Content::Kind::String) return Err{json::invalid_type(tag.unexpected(), "variant identifier")};
    std::size_t i = 0;
    while (i < kBackendKinds.size() && kBackendKinds[i] != tag.s) ++i;
    if (i == kBackendKinds.size()) return Err{json::unknown_variant(tag.s, kBackendKinds)};
    Content rest;
    rest.kind = Content::Kind::Seq;
    rest.seq.assign(c.seq.begin() + 1, c.seq.end());
    return backend_from_rest(i, rest);
  }
  return Err{json::invalid_type(c.unexpected(), kBackendExpected)};
}

Result<void> set_field_from_content(AppConfig& cfg, ConfigField field, const Content& v) {
  auto boolean = [&](bool& out) -> Result<void> {
    if (v.kind != Content::Kind::Bool) return Err{json::invalid_type(v.unexpected(), "a boolean")};
    out = v.b;
    return {};
  };
  switch (field) {
    case ConfigField::Onboarded: return boolean(cfg.onboarded);
    case ConfigField::WalletBackedUp: return boolean(cfg.wallet_backed_up);
    case ConfigField::Model:
    case ConfigField::KnownNodeId: {
      auto s = content_optional_string(v);
      if (!s) return Err{s.take_error()};
      (field == ConfigField::Model ? cfg.model : cfg.known_node_id) = std::move(*s);
      return {};
    }
    case ConfigField::Gateway:
    case ConfigField::KeypairPath: {
      auto s = content_string(v);
      if (!s) return Err{s.take_error()};
      (field == ConfigField::Gateway ? cfg.gateway : cfg.keypair_path) = std::move(*s);
      return {};
    }
    case ConfigField::Parallel:
      if (v.kind == Content::Kind::U64) {
        // 4294967296 is one past the u32 range and is rejected as an invalid value.
        if (v.u > 0xFFFFFFFFu) return Err{json::invalid_value("integer `" + std::to_string(v.u) + "`", "u32")};
        cfg.parallel = static_cast<std::uint32_t>(v.u);
        return {};
      }
      // I64 and Big content are wrong values for a u32; every other kind, floats and strings among
      // them, is a wrong type.
      if (v.kind == Content::Kind::I64 || v.kind == Content::Kind::Big) return Err{json::invalid_value(v.unexpected(), "u32")};
      return Err{json::invalid_type(v.unexpected(), "u32")};
    case ConfigField::Backend: {
      auto b = backend_from_content(v);
      if (!b) return Err{b.take_error()};
      cfg.backend = std::move(*b);
      return {};
    }
    // Unknown keys are accepted and ignored.
    case ConfigField::Other: return {};
  }
  return {};
}

// ---- text ------------------------------------------------------------------------------------

Result<void> set_field_from_text(AppConfig& cfg, ConfigField field, Reader& r) {
  auto assign = [](auto& out, auto&& res) -> Result<void> {
    if (!res) return Err{res.take_error()};
    out = std::move(*res);
    return {};
  };
  switch (field) {
    case ConfigField::Onboarded: return assign(cfg.onboarded, r.read_bool());
    case ConfigField::WalletBackedUp: return assign(cfg.wallet_backed_up, r.read_bool());
    case ConfigField::Model: return assign(cfg.model, r.read_optional_string());
    case ConfigField::Backend: return assign(cfg.backend, read_backend(r));
    case ConfigField::Gateway: return assign(cfg.gateway, r.read_string());
    case ConfigField::KeypairPath: return assign(cfg.keypair_path, r.read_string());
    case ConfigField::Parallel: return assign(cfg.parallel, r.read_u32());
    case ConfigField::KnownNodeId: return assign(cfg.known_node_id, r.read_optional_string());
    // An unknown key's value is read past, so the reader stays on the next key.
    case ConfigField::Other: return r.skip_value();
  }
  return {};
}

Result<AppConfig> read_config(Reader& r) {
  // Starts from the defaults, so fields absent from the file keep them.
  AppConfig cfg = default_config();
  // Indexed by ConfigField. Only known fields are marked, so an unknown key may repeat freely.
  std::array<bool, 8> seen{};
  auto on_map = [&](MapAccess& m) -> Result<void> {
    for (;;) {
      auto key = m.next_key();
      if (!key) return Err{key.take_error()};
      if (!*key) return {};
      const ConfigField field = identify_config_field(**key);
      if (field != ConfigField::Other) {
        auto& was = seen[static_cast<std::size_t>(field)];
        if (was) return Err{json::duplicate_field(kFieldNames[static_cast<std::size_t>(field)])};
        was = true;
      }
      TAVO_TRY(set_field_from_text(cfg, field, r));
    }
  };
  // Array form: the values in field order; missing trailing ones keep their defaults.
  auto on_seq = [&](SeqAccess& s) -> Result<void> {
    // At most eight values are read. An array of three sets onboarded, walletBackedUp and model,
    // and leaves the rest at their defaults.
    for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
      auto more = s.next_element();
      if (!more) return Err{more.take_error()};
      if (!*more) return {};
      TAVO_TRY(set_field_from_text(cfg, static_cast<ConfigField>(i), r));
    }
    return {};
  };
  TAVO_TRY(r.read_struct("struct AppConfig", on_map, on_seq));
  return cfg;
}

}  // namespace

std::string_view default_gateway() { return TAVO_DEFAULT_GATEWAY; }

std::string settings_path() { return base::home_dir() + "/.tavo-node/app.json"; }

// These are the values that a missing settings file or missing fields leave in place; the keypair
// path sits under the home folder.
AppConfig default_config() {
  AppConfig cfg;
  cfg.gateway = std::string(default_gateway());
  cfg.keypair_path = base::home_dir() + "/.config/solana/id.json";
  return cfg;
}

// A linear scan of eight names; anything unmatched, including a difference in case, is Other.
ConfigField identify_config_field(std::string_view key) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i)
    if (key == kFieldNames[i]) return static_cast<ConfigField>(i);
  return ConfigField::Other;
}

Result<Backend> read_backend(Reader& r) {
  constexpr std::size_t kByo = 2;
  std::optional<std::size_t> kind;
  std::optional<std::string> url;
  std::optional<std::optional<std::string>> local_id;
  // Members before the kind are held aside and judged, in the order they came, as soon as the kind
  // is read, so a fault of theirs comes before anything that follows the kind.
  Content held;
  held.kind = Content::Kind::Map;
  auto on_map = [&](MapAccess& m) -> Result<void> {
    for (;;) {
      auto key = m.next_key();
      if (!key) return Err{key.take_error()};
      if (!*key) break;
      const std::string& k = **key;
      if (k == "kind") {
        if (kind) return Err{json::duplicate_field("kind")};
        auto v = r.read_variant(kBackendKinds);
        if (!v) return Err{v.take_error()};
        kind = *v;
        // Held members count only for byo; for the other kinds they are dropped. Clearing keeps
        // them from being judged twice.
        if (*kind == kByo) TAVO_TRY(byo_members(held, url, local_id));
        held.map.clear();
      } else if (!kind) {
        auto v = r.read_content();
        if (!v) return Err{v.take_error()};
        held.map.push_back(json::ContentMember{std::move(**key), std::move(*v)});
      } else if (*kind == kByo && k == "url") {
        if (url) return Err{json::duplicate_field("url")};
        auto v = r.read_string();
        if (!v) return Err{v.take_error()};
        url = std::move(*v);
      } else if (*kind == kByo && k == "localId") {
        if (local_id) return Err{json::duplicate_field("localId")};
        auto v = r.read_optional_string();
        if (!v) return Err{v.take_error()};
        local_id = std::move(*v);
      } else {
        TAVO_TRY(r.skip_value());
      }
    }
    if (!kind) return Err{json::missing_field("kind")};
    if (*kind == kByo && !url) return Err{json::missing_field("url")};
    return {};
  };
  // The kind first, then the variant's elements; a wrong count is known at the closing bracket.
  auto on_seq = [&](SeqAccess& s) -> Result<void> {
    auto more = s.next_element();
    if (!more) return Err{more.take_error()};
    if (!*more) return Err{json::missing_field("kind")};
    auto k = r.read_variant(kBackendKinds);
    if (!k) return Err{k.take_error()};
    kind = *k;
    std::size_t count = 0;
    for (;; ++count) {
      auto next = s.next_element();
      if (!next) return Err{next.take_error()};
      if (!*next) break;
      if (*kind == kByo && count == 0) {
        auto v = r.read_string();
        if (!v) return Err{v.take_error()};
        url = std::move(*v);
      } else if (*kind == kByo && count == 1) {
        auto v = r.read_optional_string();
        if (!v) return Err{v.take_error()};
        local_id = std::move(*v);
      } else {
        TAVO_TRY(r.skip_value());
      }
    }
    if (*kind != kByo) {
      if (count) return Err{json::invalid_length(count, seq_length_text(0))};
      return {};
    }
    if (count < 2) return Err{json::invalid_length(count, kByoExpected)};
    if (count > 2) return Err{json::invalid_length(count, seq_length_text(2))};
    return {};
  };
  TAVO_TRY(r.read_any_container(kBackendExpected, on_map, on_seq));
  // Both container handlers fail unless the kind was read, so it holds a value here.
  if (*kind == 0) return Backend::automatic();
  if (*kind == 1) return Backend::managed();
  return Backend::byo(std::move(*url), local_id ? std::move(*local_id) : std::nullopt);
}

// The parsed value goes through the same buffered content as a page value, so its messages match
// those of backend_from_content.
Result<Backend> read_backend(const nlohmann::json& value) { return backend_from_content(content_of(value)); }

Result<AppConfig> read_config_text(std::string_view text) {
  return json::read_text(text, [](Reader& r) { return read_config(r); });
}

// Unlike the text reader there is no duplicate check, since a parsed object cannot hold a key
// twice.
Result<AppConfig> read_config_value(const nlohmann::json& value) {
  AppConfig cfg = default_config();
  if (value.is_object()) {
    for (const auto& [key, v] : value.items())  // keys in byte order
      TAVO_TRY(set_field_from_content(cfg, identify_config_field(key), content_of(v)));
    return cfg;
  }
  if (value.is_array()) {
    std::size_t i = 0;
    for (const auto& v : value) {
      // A ninth element fails, and the error reports the array's whole size.
      if (i == kFieldNames.size()) return Err{json::invalid_length(value.size(), "fewer elements in array")};
      TAVO_TRY(set_field_from_content(cfg, static_cast<ConfigField>(i), content_of(v)));
      ++i;
    }
    return cfg;
  }
  // Strings, numbers and null give a type error naming the struct.
  return Err{json::invalid_type(content_of(value).unexpected(), "struct AppConfig")};
}

Result<AppConfig> load_config() {
  const std::string path = settings_path();
  int os_error = 0;
  auto text = base::read_utf8_file(path, &os_error);
  if (!text) {
    // A missing file yields the defaults without creating it; any other read failure is reported
    // with the path.
    if (os_error == ENOENT) return default_config();
    return Err{"cannot read " + path + ": " + text.error()};
  }
  auto cfg = read_config_text(*text);
  if (!cfg) return Err{path + " is corrupt: " + cfg.error()};
  return cfg;
}

// Checks what the readers do not: the gateway scheme, parallel in 1..64 (so 0 and 65 fail), a
// keypair path with some non-blank character, and, for byo, an http(s) upstream.
Result<void> validate_config(const AppConfig& cfg) {
  const std::string_view gw = cfg.gateway;
  if (!gw.starts_with("wss://") && !gw.starts_with("ws://")) return Err{"gateway must be a ws:// or wss:// origin"};
  if (cfg.parallel < 1 || cfg.parallel > 64) return Err{"parallel must be between 1 and 64"};
  if (!base::has_non_white_space(cfg.keypair_path)) return Err{"keypair path must not be empty"};
  if (cfg.backend.kind == Backend::Kind::Byo) {
    const std::string_view url = cfg.backend.url;
    if (!url.starts_with("http://") && !url.starts_with("https://")) return Err{"BYO upstream must be an http(s) URL"};
  }
  return {};
}

// Keys follow the order of kFieldNames. Only a byo backend writes url and localId, and
// read_backend reads that shape back as the same backend.
std::string write_config_json(const AppConfig& cfg, json::Layout layout) {
  std::string out;
  out.reserve(256);
  json::ObjectWriter o(out, layout);
  o.key("onboarded");
  json::write_bool(out, cfg.onboarded);
  o.key("walletBackedUp");
  json::write_bool(out, cfg.wallet_backed_up);
  o.key("model");
  json::write_optional_string(out, cfg.model);
  o.key("backend");
  {
    json::ObjectWriter b(out, layout, 1);
    b.key("kind");
    switch (cfg.backend.kind) {
      case Backend::Kind::Auto: json::write_string(out, "auto"); break;
      case Backend::Kind::Managed: json::write_string(out, "managed"); break;
      case Backend::Kind::Byo:
        json::write_string(out, "byo");
        b.key("url");
        json::write_string(out, cfg.backend.url);
        b.key("localId");
        json::write_optional_string(out, cfg.backend.local_id);
        break;
    }
    b.close();
  }
  o.key("gateway");
  json::write_string(out, cfg.gateway);
  o.key("keypairPath");
  json::write_string(out, cfg.keypair_path);
  o.key("parallel");
  json::write_u64(out, cfg.parallel);
  o.key("knownNodeId");
  json::write_optional_string(out, cfg.known_node_id);
  o.close();
  return out;
}

Result<void> save_config(const AppConfig& cfg) {
  // Saves from the page and from the node runtime may overlap; they share the one temporary
  // file, so they take turns: app.json only ever receives one whole text.
  static std::mutex save_lock;
  const std::lock_guard hold(save_lock);

  const std::string path = settings_path();
  const std::string folder = settings_folder();
  // Drops the trailing "json" of app.json and appends "json.tmp", giving app.json.tmp in the same
  // folder, so the rename below stays within one file system.
  const std::string tmp = path.substr(0, path.size() - 4) + "json.tmp";
  if (const int e = base::create_dir_all(folder); e != 0) return Err{"cannot create " + folder + ": " + base::os_error_text(e)};

  const std::string text = write_config_json(cfg, json::Layout::Pretty);
  // A stale temporary file goes first and the new one is created afresh: whatever was planted
  // under the name (a link to another file above all) is never written through.
  if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return Err{"cannot write " + tmp + ": " + base::os_error_text(errno)};
  // The 0666 mode is reduced by the process umask.
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return Err{"cannot write " + tmp + ": " + base::os_error_text(errno)};
  std::size_t done = 0;
  // write may take only part of the text or be interrupted; the loop resumes at the first
  // unwritten byte until all of it is out.
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      ::close(fd);
      return Err{"cannot write " + tmp + ": " + base::os_error_text(e)};
    }
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && errno != EINTR) return Err{"cannot write " + tmp + ": " + base::os_error_text(errno)};
  // rename replaces app.json in one step, so a reader sees either the old text or the new one. On
  // any earlier failure the old file is untouched, and the temporary file is left for the next
  // save to remove.
  if (::rename(tmp.c_str(), path.c_str()) != 0) return Err{"cannot replace " + path + ": " + base::os_error_text(errno)};
  return {};
}

}  // namespace tavo::config
