/*
 * Checks the gateway's key handling. Base58 is tested against known vectors and against characters
 * outside its alphabet. Ed25519 keys and signatures are loaded from keypair files and compared
 * with RFC 8032 vectors. Each malformed file must give an exact error text from load_keypair. The
 * earnings proof is checked as signed over proof_message and as set into a request body. Files are
 * written into a TempDir with the fixture helpers and read back through load_keypair.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "gateway/base58.h"
#include "gateway/keypair.h"
#include "gateway/keypair_fixture.h"

namespace tavo::gateway {
namespace {

using test::hex_to_bytes;
using test::TempDir;

// Turns hex into the byte vector that base58_encode takes and base58_decode returns.
std::vector<std::uint8_t> bytes_of(std::string_view hex) {
  std::string b = hex_to_bytes(hex);
  return {b.begin(), b.end()};
}

// Leading zero bytes map one-to-one to leading '1' characters, as the "00" and "0000287fb4cd" rows
// show, and every row is checked in both directions.
TEST(Base58, KnownVectors) {
  struct Case {
    const char* hex;
    const char* text;
  } cases[] = {
      {"", ""},
      {"00", "1"},
      {"00000000000000000000", "1111111111"},
      {"61", "2g"},
      {"626262", "a3gV"},
      {"636363", "aPEr"},
      {"73696d706c792061206c6f6e6720737472696e67", "2cFupjhnEsSn59qHXstmK2ffpLv2"},
      {"00eb15231dfceb60925886b67d065299925915aeb172c06647", "1NS17iag9jJgTHD1VXjvLCEnZuQ3rJDE9L"},
      {"516b6fcd0f", "ABnLTmg"},
      {"bf4f89001e670274dd", "3SEo3LWLoPntC"},
      {"572e4794", "3EFU7m"},
      {"ecac89cad93923c02321", "EJDM8drfXA6uyA"},
      {"10c8511e", "Rt5zm"},
      {"0000287fb4cd", "11233QC4"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto bytes = bytes_of(c.hex);
    EXPECT_EQ(base58_encode(bytes), c.text);
    auto back = base58_decode(c.text);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, bytes);
  }
}

TEST(Base58, CharactersOutsideTheAlphabetDoNotDecode) {
  for (const char* s : {"0", "O", "I", "l", "abc0", "2g ", "+", "\xc3\xa9"}) EXPECT_FALSE(base58_decode(s)) << s;
}

TEST(Ed25519, Rfc8032Vectors) {
  struct Case {
    const char* seed;
    const char* pub;
    const char* message;
    const char* sig;
  } cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  TempDir dir;
  for (auto& c : cases) {
    SCOPED_TRACE(c.pub);
    // The keypair file holds the seed and the RFC's public key; loading checks they belong together.
    std::string path = dir.write("kp.json", test::byte_array_json(hex_to_bytes(c.seed) + hex_to_bytes(c.pub)));
    auto kp = load_keypair(path);
    ASSERT_TRUE(kp.ok()) << kp.error();
    auto pub = bytes_of(c.pub);
    EXPECT_TRUE(std::equal(pub.begin(), pub.end(), kp->pubkey().begin()));
    EXPECT_EQ(kp->address(), base58_encode(pub));
    // Ed25519 signing is deterministic, so the signature must equal the vector byte for byte.
    auto sig = sign_message(*kp, hex_to_bytes(c.message));
    auto expected = bytes_of(c.sig);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sig.begin()));
  }
}

// Malformed variants are built from one valid file text: bytes_63 drops the last element, bytes_65
// appends a 65th, with_first replaces the first element, and wrong_half changes the last byte of
// the public key.
TEST(LoadKeypair, FileTable) {
  TempDir dir;
  const std::string valid = test::keypair_text();
  std::string bytes_63 = valid.substr(0, valid.rfind(','));
  bytes_63 += "]";
  std::string bytes_65 = valid.substr(0, valid.size() - 1) + ",7]";
  auto with_first = [&](const std::string& v) { return "[" + v + valid.substr(valid.find(',')); };
  std::string wrong_half = valid.substr(0, valid.rfind(',')) + ",0]";
  // If that last byte is already 0, writing 1 keeps the text different from the valid one.
  if (wrong_half == valid) wrong_half = valid.substr(0, valid.rfind(',')) + ",1]";
  std::string big_u64 = with_first("18446744073709551615");
  std::string beyond_i64 = with_first("9223372036854775808");
  std::string huge = with_first("100000000000000000000");

  enum Kind { Read, NotArray, Not64, Corrupt, Loads };
  struct Case {
    const char* name;
    std::string content;
    Kind kind;
    std::string detail = "";
  };
  // Elements must be plain integers. Fractions, exponents, quoted numbers, null, nested arrays and
  // integers beyond the signed 64-bit range fail as "not an array". Integers in range but outside
  // 0..255, or any count other than 64, give the 64-byte message. The -0 row loads only when the
  // seed begins with 0; otherwise the derived key does not match.
  std::vector<Case> cases = {
      {"empty", "", NotArray},
      {"white space only", " \n\t", NotArray},
      {"object", "{\"a\":1}", NotArray},
      {"a fraction", with_first("1.0"), NotArray},
      {"an exponent", with_first("1e2"), NotArray},
      {"a quoted number", with_first("\"1\""), NotArray},
      {"null element", with_first("null"), NotArray},
      {"nested array", with_first("[1]"), NotArray},
      {"u64 max", big_u64, NotArray},
      {"just beyond i64", beyond_i64, NotArray},
      {"beyond u64", huge, NotArray},
      {"400 digits", with_first(std::string(400, '9')), NotArray},
      {"-0 is the element 0", with_first("-0"), valid.starts_with("[0,") ? Loads : Corrupt},
      {"text after the array", valid + " x", NotArray},
      {"second array after it", valid + "[]", NotArray},
      {"unclosed", valid.substr(0, valid.size() - 1), NotArray},
      {"trailing comma", valid.substr(0, valid.size() - 1) + ",]", NotArray},
      {"empty array", "[]", Not64},
      {"63 bytes", bytes_63, Not64},
      {"65 bytes", bytes_65, Not64},
      {"256", with_first("256"), Not64},
      {"-1", with_first("-1"), Not64},
      {"i64 min", with_first("-9223372036854775808"), Not64},
      {"wrong public half", wrong_half, Corrupt},
      {"valid", valid, Loads},
      {"multi-line with spaces", "\r\n  " + test::keypair_text(test::kRfcSeedHex, " ,\n\t ") + " \r\n", Loads},
      {"not UTF-8", "[\xff]", Read, "stream did not contain valid UTF-8"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.write("id.json", c.content);
    auto kp = load_keypair(path);
    switch (c.kind) {
      // Content that is not UTF-8 is reported as a read error, with the reason after the path, not
      // as a bad array.
      case Read: EXPECT_EQ(kp.error(), "cannot read keypair at " + path + ": " + c.detail); break;
      case NotArray: EXPECT_EQ(kp.error(), path + " is not a Solana CLI keypair JSON array"); break;
      case Not64: EXPECT_EQ(kp.error(), path + " must be a 64-byte Solana CLI keypair JSON array"); break;
      case Corrupt: EXPECT_EQ(kp.error(), path + " is corrupt: derived pubkey does not match"); break;
      case Loads:
        ASSERT_TRUE(kp.ok()) << kp.error();
        EXPECT_EQ(kp->address(), base58_encode(bytes_of(test::kRfcPubHex)));
        // 0x9d is the first byte of kRfcSeedHex, which shows that seed() returns the seed half of
        // the file.
        EXPECT_EQ(kp->seed()[0], 0x9d);
        break;
    }
  }
  std::string missing = (dir.path() / "absent.json").string();
  // A missing file reports the OS error text along with its code.
  EXPECT_EQ(load_keypair(missing).error(), "cannot read keypair at " + missing + ": No such file or directory (os error 2)");
  // The path is used as given: not trimmed.
  EXPECT_EQ(load_keypair(" " + missing).error(),
            "cannot read keypair at  " + missing + ": No such file or directory (os error 2)");
}

// For each timestamp, including 0 and UINT64_MAX, the proof carries the wallet and ts and a
// standard-base64 signature that libsodium verifies over proof_message. The 64 signature bytes
// make 21 full groups of three plus one spare byte, hence 88 characters ending in "==".
TEST(EarningsProof, SignedOverTheProofMessage) {
  TempDir dir;
  std::string path = dir.write("id.json", test::keypair_text());
  auto pub = bytes_of(test::kRfcPubHex);
  const std::string wallet = base58_encode(pub);

  for (std::uint64_t ts : {std::uint64_t{0}, std::uint64_t{5}, std::uint64_t{1700000000123}, UINT64_MAX}) {
    SCOPED_TRACE(ts);
    auto proof = sign_earnings_proof(path, ts);
    ASSERT_TRUE(proof.ok()) << proof.error();
    EXPECT_EQ(proof->wallet, wallet);
    EXPECT_EQ(proof->ts, ts);
    EXPECT_EQ(proof->sig.size(), 88u);
    EXPECT_TRUE(proof->sig.ends_with("=="));
    EXPECT_EQ(*sign_earnings_proof(path, ts), *proof);  // deterministic

    const std::string message = proof_message(wallet, ts);
    EXPECT_EQ(message, "tavo-node:v1:earnings:" + wallet + ":" + std::to_string(ts));
    unsigned char sig[64];
    std::size_t len = 0;
    ASSERT_EQ(sodium_base642bin(sig, sizeof sig, proof->sig.data(), proof->sig.size(), nullptr, &len, nullptr,
                                sodium_base64_VARIANT_ORIGINAL), 0);
    ASSERT_EQ(len, 64u);
    EXPECT_EQ(crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                          pub.data()), 0);
  }
  EXPECT_TRUE(proof_message(wallet, 0).ends_with(":0"));
  // A load failure passes through sign_earnings_proof unchanged.
  auto missing = sign_earnings_proof((dir.path() / "nope").string(), 1);
  EXPECT_EQ(missing.error(), load_keypair((dir.path() / "nope").string()).error());
}

// proof_json escapes quotes in the wallet. set_proof_body replaces any earlier body and adds
// application/json only when no content-type is present, matching header names without regard to
// case. A request built from an unsupported URL gets neither body nor header.
TEST(EarningsProof, BodyAndRequest) {
  EarningsProof p{"W1", 5, "c2ln"};
  EXPECT_EQ(proof_json(p), R"({"wallet":"W1","ts":5,"sig":"c2ln"})");
  EXPECT_EQ(proof_json({"a\"b", 0, ""}), R"({"wallet":"a\"b","ts":0,"sig":""})");

  auto fresh = http::Request::post("http://127.0.0.1/x");
  fresh.set_body("old");
  set_proof_body(fresh, p);
  EXPECT_EQ(fresh.body(), proof_json(p));
  EXPECT_EQ(fresh.header("content-type"), "application/json");

  auto typed = http::Request::post("http://127.0.0.1/x");
  typed.add_header("content-type", "text/plain");
  set_proof_body(typed, p);
  EXPECT_EQ(typed.header("Content-Type"), "text/plain");
  // Still one header, so the existing type was kept rather than a second one added.
  EXPECT_EQ(typed.headers().size(), 1u);
  EXPECT_EQ(typed.body(), proof_json(p));

  auto broken = http::Request::post("gopher://x");
  ASSERT_TRUE(broken.error());
  set_proof_body(broken, p);
  EXPECT_FALSE(broken.body());
  EXPECT_FALSE(broken.has_header("Content-Type"));
}

}  // namespace
}  // namespace tavo::gateway
