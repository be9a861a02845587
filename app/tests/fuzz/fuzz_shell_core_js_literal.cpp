// Any bytes as a page payload: the literal is always ASCII script text that reads back as the
// text (valid UTF-8) it was made from, and the delivery script calls the one page function with it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "shell/core/js_literal.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string literal = tavo::shell::js_string_literal(text);
  for (char c : literal)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) std::abort();
  const auto parsed = nlohmann::json::parse(literal, nullptr, false);
  if (!parsed.is_string()) std::abort();
  if (tavo::base::is_valid_utf8(text) && parsed.get<std::string>() != text) std::abort();

  const std::uint64_t id = size;
  const std::string script = tavo::shell::delivery_script(id, text);
  const std::string head = "window.__TAVO_IPC__.__deliver(" + std::to_string(id) + ",";
  if (!script.starts_with(head) || !script.ends_with(");")) std::abort();
  const std::string_view arg(script.data() + head.size(), script.size() - head.size() - 2);
  const auto payload = nlohmann::json::parse(arg, nullptr, false);
  if (!payload.is_string()) std::abort();
  if (tavo::base::is_valid_utf8(text) && payload.get<std::string>() != text) std::abort();
  return 0;
}
