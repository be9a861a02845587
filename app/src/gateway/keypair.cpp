/*
 * Loads the node's Ed25519 keypair from a JSON array of 64 integers and signs earnings proofs with
 * it through libsodium. load_keypair validates the array, derives the public key from the first 32
 * bytes and compares it with the last 32. sign_message re-derives the secret key from the seed for
 * each signature. Secret-bearing buffers live in Wiped holders or in NodeKeypair, and each is
 * zeroed with sodium_memzero when it goes away; sodium_ready precedes libsodium use.
 */
#include "gateway/keypair.h"

#include <sodium.h>

#include <cstring>
#include <limits>
#include <mutex>

#include "base/files.h"
#include "gateway/base58.h"
#include "json/reader.h"
#include "json/writer.h"

namespace tavo::gateway {

namespace {

void sodium_ready() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no usable randomness or CPU features: nothing can be signed
  });
}

void wipe(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
}

// Zeroes the integers of a parsed value and of each nested element, since the keypair's numbers
// are the seed.
void wipe(json::Content& c) {
  c.u = 0;
  c.i = 0;
  for (auto& e : c.seq) wipe(e);
}

template <std::size_t N>
void wipe(std::array<std::uint8_t, N>& a) {
  sodium_memzero(a.data(), a.size());
}

// Holds secret bytes only as long as it lives.
template <class T>
struct Wiped {
  // Copying is deleted, so a holder cannot produce an unwiped duplicate of its value.
  T value{};
  Wiped() = default;
  Wiped(const Wiped&) = delete;
  Wiped& operator=(const Wiped&) = delete;
  ~Wiped() { wipe(value); }
};

}  // namespace

NodeKeypair::NodeKeypair(const std::array<std::uint8_t, 32>& seed, const std::array<std::uint8_t, 32>& pubkey)
    : seed_(seed), pubkey_(pubkey), address_(base58_encode(pubkey_)) {}

// The seed is copied and the source's zeroed, so a moved-from keypair holds no secret; its public
// key stays.
NodeKeypair::NodeKeypair(NodeKeypair&& other) noexcept
    : seed_(other.seed_), pubkey_(other.pubkey_), address_(std::move(other.address_)) {
  sodium_memzero(other.seed_.data(), other.seed_.size());
}

NodeKeypair& NodeKeypair::operator=(NodeKeypair&& other) noexcept {
  if (this != &other) {
    seed_ = other.seed_;
    pubkey_ = other.pubkey_;
    address_ = std::move(other.address_);
    sodium_memzero(other.seed_.data(), other.seed_.size());
  }
  return *this;
}

NodeKeypair::~NodeKeypair() { sodium_memzero(seed_.data(), seed_.size()); }

Result<NodeKeypair> load_keypair(const std::string& path) {
  sodium_ready();
  Wiped<std::string> text;
  {
    auto read = base::read_utf8_file(path);
    if (!read) return Err{"cannot read keypair at " + path + ": " + read.error()};
    text.value = std::move(*read);
  }
  const std::string not_array = path + " is not a Solana CLI keypair JSON array";
  const std::string not_64 = path + " must be a 64-byte Solana CLI keypair JSON array";

  Wiped<json::Content> content;
  {
    json::Reader reader(text.value);
    auto value = reader.read_content();
    if (!value) return Err{not_array};
    content.value = std::move(*value);
    if (!reader.finish()) return Err{not_array};
  }
  const json::Content& array = content.value;
  if (array.kind != json::Content::Kind::Seq) return Err{not_array};
  // Every element must be an integer of the signed 64-bit range before its size is looked at.
  bool in_bytes = array.seq.size() == 64;
  // For example, 63 elements, or an element of 256 or -1, gives the 64-byte message. Any other
  // element kind, such as a string, or an integer above 2^63 - 1, gives the not-an-array message.
  for (const auto& e : array.seq) {
    if (e.kind == json::Content::Kind::U64) {
      if (e.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return Err{not_array};
      if (e.u > 255) in_bytes = false;
    } else if (e.kind == json::Content::Kind::I64) {
      in_bytes = false;  // negative
    } else {
      return Err{not_array};
    }
  }
  if (!in_bytes) return Err{not_64};

  Wiped<std::array<std::uint8_t, 32>> seed;
  std::array<std::uint8_t, 32> stored{};
  // The first 32 elements are the seed and the last 32 the public key stored with it.
  for (std::size_t i = 0; i < 32; ++i) {
    seed.value[i] = static_cast<std::uint8_t>(array.seq[i].u);
    stored[i] = static_cast<std::uint8_t>(array.seq[32 + i].u);
  }
  std::array<std::uint8_t, 32> derived{};
  Wiped<std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES>> secret;
  // Derivation also fills the 64-byte secret key, which is not used further and is wiped with its
  // holder.
  crypto_sign_seed_keypair(derived.data(), secret.value.data(), seed.value.data());
  if (derived != stored) return Err{path + " is corrupt: derived pubkey does not match"};
  // The keypair keeps its own copies; the local seed is zeroed when its holder leaves scope.
  return NodeKeypair(seed.value, derived);
}

std::string proof_message(std::string_view wallet, std::uint64_t ts) {
  // For example, wallet "W" and ts 5 give "tavo-node:v1:earnings:W:5".
  std::string m = "tavo-node:v" + std::to_string(kProofVersion) + ":earnings:";
  m.append(wallet);
  m.push_back(':');
  m.append(std::to_string(ts));
  return m;
}

std::array<std::uint8_t, 64> sign_message(const NodeKeypair& keypair, std::string_view message) {
  sodium_ready();
  // The secret key is re-derived from the seed on each call and wiped on return; the derived
  // public key is discarded.
  Wiped<std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES>> secret;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  crypto_sign_seed_keypair(pk.data(), secret.value.data(), keypair.seed().data());
  std::array<std::uint8_t, crypto_sign_BYTES> sig{};
  crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       secret.value.data());
  return sig;
}

EarningsProof sign_proof(const NodeKeypair& keypair, std::uint64_t ts) {
  const auto sig = sign_message(keypair, proof_message(keypair.address(), ts));
  // A 64-byte signature is 88 Base64 characters with padding; the macro's length also counts the
  // terminating NUL that sodium_bin2base64 writes.
  char b64[sodium_base64_ENCODED_LEN(crypto_sign_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, sig.data(), sig.size(), sodium_base64_VARIANT_ORIGINAL);
  // The signed message and the proof's wallet both use the keypair's own address.
  return EarningsProof{keypair.address(), ts, b64};
}

Result<EarningsProof> sign_earnings_proof(const std::string& keypair_path, std::uint64_t ts) {
  auto keypair = load_keypair(keypair_path);
  if (!keypair) return Err{keypair.take_error()};
  return sign_proof(*keypair, ts);
}

std::string proof_json(const EarningsProof& proof) {
  std::string out;
  out.reserve(160);
  out.push_back('{');
  json::write_key(out, "wallet");
  json::write_string(out, proof.wallet);
  out.push_back(',');
  json::write_key(out, "ts");
  json::write_u64(out, proof.ts);
  out.push_back(',');
  json::write_key(out, "sig");
  json::write_string(out, proof.sig);
  out.push_back('}');
  return out;
}

http::Request& set_proof_body(http::Request& request, const EarningsProof& proof) {
  // Checked first so a request with a construction error gains neither body nor header; the
  // Content-Type lookup ignores case.
  if (request.error()) return request;
  std::string body = proof_json(proof);
  if (!request.has_header("Content-Type")) request.add_header("Content-Type", "application/json");
  request.set_body(std::move(body));
  return request;
}

}  // namespace tavo::gateway
