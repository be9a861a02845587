/*
 * Builds keypair files for the gateway tests. hex_to_bytes and byte_array_json turn bytes into a
 * JSON array of numbers. keypair_text derives the public key from a seed with libsodium and writes
 * seed then key as one array. TempDir gives each test a folder: write fills it and the destructor
 * removes it with everything inside.
 */
#pragma once
// Keypair files for tests: written into a fresh temporary folder, removed with it.
#include <sodium.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace tavo::test {

// RFC 8032, test 1.
inline constexpr const char* kRfcSeedHex = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
inline constexpr const char* kRfcPubHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

inline std::string hex_to_bytes(std::string_view hex) {
  std::string out;
  // Reads the hex two digits at a time, and an odd trailing digit is dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

inline std::string byte_array_json(std::string_view bytes, std::string_view sep = ",") {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.append(sep);
    // The cast keeps bytes above 0x7F as 128 to 255 rather than negative numbers where char is
    // signed.
    out.append(std::to_string(static_cast<unsigned char>(bytes[i])));
  }
  return out + "]";
}

// The keypair file text of a seed: the 64 numbers of seed and public key.
inline std::string keypair_text(std::string_view seed_hex = kRfcSeedHex, std::string_view sep = ",") {
  std::string seed = hex_to_bytes(seed_hex);
  unsigned char pk[32], sk[64];
  // sk is filled but never used; the file takes the seed followed by pk, so a 32-byte seed gives
  // 64 numbers.
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
  return byte_array_json(seed + std::string(reinterpret_cast<char*>(pk), 32), sep);
}

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tavo-gw-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside tmpl and creates the folder.
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }
  std::string write(const std::string& name, std::string_view content) const {
    auto p = path_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

 private:
  std::filesystem::path path_;
};

}  // namespace tavo::test
