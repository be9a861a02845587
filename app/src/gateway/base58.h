#pragma once
// Base58 with the Bitcoin alphabet; each leading zero byte is a leading "1".
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavo::gateway {

inline constexpr std::string_view kBase58Alphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";

std::string base58_encode(std::span<const std::uint8_t> bytes);
// Nothing when a character lies outside the alphabet.
std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text);

}  // namespace tavo::gateway
