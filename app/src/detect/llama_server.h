#pragma once
// Finding llama.cpp's `llama-server`: the folders of PATH, then the two Homebrew folders.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tavo::detect {

inline constexpr std::string_view kLlamaServerName = "llama-server";
inline constexpr std::string_view kHomebrewFolders[] = {"/opt/homebrew/bin", "/usr/local/bin"};

// The first usable candidate exactly as formed (neither resolved nor made absolute), or nothing.
std::optional<std::string> find_llama_server();

// The search itself: `path` is PATH's value (nothing when unset or not valid Unicode), searched
// before `after`.
std::optional<std::string> find_llama_server_in(std::optional<std::string_view> path,
                                                std::span<const std::string_view> after);

}  // namespace tavo::detect
