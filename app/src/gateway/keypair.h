#pragma once
// The operator's node keypair (a keypair file of 64 integers: seed, then public key) and the
// signed earnings proof that the earnings and claim requests carry.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "http/http.h"
#include "base/result.h"

namespace tavo::gateway {

// Move-only; the seed is wiped when the value goes away and is never written anywhere.
class NodeKeypair {
 public:
  NodeKeypair(const std::array<std::uint8_t, 32>& seed, const std::array<std::uint8_t, 32>& pubkey);
  NodeKeypair(NodeKeypair&& other) noexcept;
  NodeKeypair& operator=(NodeKeypair&& other) noexcept;
  NodeKeypair(const NodeKeypair&) = delete;
  NodeKeypair& operator=(const NodeKeypair&) = delete;
  ~NodeKeypair();

  const std::array<std::uint8_t, 32>& seed() const { return seed_; }
  const std::array<std::uint8_t, 32>& pubkey() const { return pubkey_; }
  const std::string& address() const { return address_; }  // Base58 of the public key

 private:
  std::array<std::uint8_t, 32> seed_;
  std::array<std::uint8_t, 32> pubkey_;
  std::string address_;
};

struct EarningsProof {
  std::string wallet;
  std::uint64_t ts = 0;  // milliseconds since the Unix epoch
  std::string sig;       // Base64 of the 64-byte signature
  bool operator==(const EarningsProof&) const = default;
};

inline constexpr int kProofVersion = 1;

// Reads the keypair file anew (never writes it) and checks that the public half is the seed's.
Result<NodeKeypair> load_keypair(const std::string& path);
// "tavo-node:v1:earnings:{wallet}:{ts}"
std::string proof_message(std::string_view wallet, std::uint64_t ts);
// Plain Ed25519 over the message's bytes.
std::array<std::uint8_t, 64> sign_message(const NodeKeypair& keypair, std::string_view message);
EarningsProof sign_proof(const NodeKeypair& keypair, std::uint64_t ts);
Result<EarningsProof> sign_earnings_proof(const std::string& keypair_path, std::uint64_t ts);
// {"wallet":...,"ts":...,"sig":...}, compact.
std::string proof_json(const EarningsProof& proof);
// Makes the proof the request's body; Content-Type application/json unless one is set. A request
// with a construction error is left as it is.
http::Request& set_proof_body(http::Request& request, const EarningsProof& proof);

}  // namespace tavo::gateway
