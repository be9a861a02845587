/*
 * Builds the shell's error texts and reads typed values out of a command's JSON arguments.
 * argument looks a key up only when the arguments are a JSON object, so any other shape reads as a
 * missing key. string_argument and bool_argument build on it and turn a wrong type into
 * invalid_argument, carrying json::invalid_type's text about the found_value description.
 */
#include "commands/args.h"

#include "commands/dispatch.h"
#include "json/reader.h"

namespace tavo::commands {

std::string command_not_found(std::string_view command) {
  return "command `" + std::string(command) + "` not found";
}

std::string missing_argument(std::string_view command, std::string_view key) {
  return "command `" + std::string(command) + "` is missing its argument `" + std::string(key) + "`";
}

std::string invalid_argument(std::string_view command, std::string_view key, std::string_view message) {
  return "invalid argument `" + std::string(key) + "` of command `" + std::string(command) +
         "`: " + std::string(message);
}

// Describes a value by its JSON type; numbers and strings use the json reader's own wording, and
// anything not listed, objects included, is named a map.
std::string found_value(const nlohmann::json& v) {
  using T = nlohmann::json::value_t;
  switch (v.type()) {
    case T::null: return "null";
    case T::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case T::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case T::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case T::number_float: return json::unexpected_float(v.get<double>());
    case T::string: return json::unexpected_string(v.get_ref<const std::string&>());
    case T::array: return "sequence";
    default: return "map";
  }
}

Result<const nlohmann::json*> argument(std::string_view command, const nlohmann::json& args,
                                       std::string_view key) {
  if (args.is_object()) {
    // The pointer refers into `args`, so it stays valid only while the caller's arguments live.
    if (auto it = args.find(key); it != args.end()) return &*it;
  }
  return err(missing_argument(command, key));
}

Result<std::string> string_argument(std::string_view command, const nlohmann::json& args,
                                    std::string_view key) {
  auto value = argument(command, args, key);
  // The message is moved into a new Err because Result<const json*> and Result<std::string> are
  // different types.
  if (!value.ok()) return Err{value.take_error()};
  if (!(*value)->is_string()) {
    return err(invalid_argument(command, key, json::invalid_type(found_value(**value), "a string")));
  }
  return (*value)->get<std::string>();
}

Result<bool> bool_argument(std::string_view command, const nlohmann::json& args, std::string_view key) {
  auto value = argument(command, args, key);
  if (!value.ok()) return Err{value.take_error()};
  if (!(*value)->is_boolean()) {
    return err(invalid_argument(command, key, json::invalid_type(found_value(**value), "a boolean")));
  }
  return (*value)->get<bool>();
}

}  // namespace tavo::commands
