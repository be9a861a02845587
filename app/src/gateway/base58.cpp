/*
 * Converts between bytes and Base58 text with big-number arithmetic on little-endian digit
 * vectors. Encoding multiplies the base-58 number so far by 256 for each input byte. Decoding
 * multiplies the byte number so far by 58 for each character. Leading zero bytes and leading '1'
 * characters are counted separately and map one to one.
 */
#include "gateway/base58.h"

#include <algorithm>
#include <array>

namespace tavo::gateway {

std::string base58_encode(std::span<const std::uint8_t> bytes) {
  std::size_t zeros = 0;
  while (zeros < bytes.size() && bytes[zeros] == 0) ++zeros;
  // Base-58 digits, least significant first; log(256)/log(58) < 1.37.
  std::vector<std::uint8_t> digits;
  digits.reserve((bytes.size() - zeros) * 137 / 100 + 1);
  for (std::size_t i = zeros; i < bytes.size(); ++i) {
    unsigned carry = bytes[i];
    for (auto& d : digits) {
      // Number times 256 plus the byte; carry stays below 58 + 57 * 256. For example, {0x00, 0x01}
      // gives one zero, then digit 1, giving "12"; empty input gives "".
      carry += static_cast<unsigned>(d) << 8;
      d = static_cast<std::uint8_t>(carry % 58);
      carry /= 58;
    }
    while (carry) {
      digits.push_back(static_cast<std::uint8_t>(carry % 58));
      carry /= 58;
    }
  }
  std::string out(zeros, '1');
  out.reserve(zeros + digits.size());
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(kBase58Alphabet[*it]);
  return out;
}

std::optional<std::vector<std::uint8_t>> base58_decode(std::string_view text) {
  static const auto index = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    for (std::size_t i = 0; i < kBase58Alphabet.size(); ++i) t[static_cast<unsigned char>(kBase58Alphabet[i])] = static_cast<int>(i);
    return t;
  }();
  std::size_t ones = 0;
  while (ones < text.size() && text[ones] == '1') ++ones;
  std::vector<std::uint8_t> bytes;  // least significant first
  bytes.reserve(text.size());
  for (std::size_t i = ones; i < text.size(); ++i) {
    int v = index[static_cast<unsigned char>(text[i])];
    // '0', 'O', 'I' and 'l' are outside the alphabet and reject the whole text.
    if (v < 0) return std::nullopt;
    unsigned carry = static_cast<unsigned>(v);
    for (auto& b : bytes) {
      carry += static_cast<unsigned>(b) * 58;
      b = static_cast<std::uint8_t>(carry & 0xff);
      carry >>= 8;
    }
    while (carry) {
      bytes.push_back(static_cast<std::uint8_t>(carry & 0xff));
      carry >>= 8;
    }
  }
  std::vector<std::uint8_t> out(ones, 0);
  out.insert(out.end(), bytes.rbegin(), bytes.rend());
  return out;
}

}  // namespace tavo::gateway
