// Stand-in for the node program: enough of its command line and output-line protocol for the
// application to be run and tried on a machine without the real one.
//   tavo-node wallet --keypair PATH   prints the wallet address (Base58 public key), creating a
//                                     fresh keypair file (mode 0600) when PATH does not exist
//   tavo-node models                  lists the models it can serve
//   tavo-node start ...               prints the start-up lines, runs until SIGTERM
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sodium.h>

namespace {

// Treats the bytes as one big-endian number and converts it to base 58: each byte multiplies the
// digits so far by 256 and adds itself, carrying upward. For bytes {1, 0} (value 256) the first
// pass leaves digits [1], the second makes 256 = 4·58 + 24, giving digits [24, 4], printed as 4
// then 24.
std::string base58(const unsigned char* data, std::size_t len) {
  static const char* kAlphabet = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
  std::vector<unsigned char> digits;  // base-58 digits, least significant first
  for (std::size_t i = 0; i < len; ++i) {
    unsigned carry = data[i];
    for (auto& d : digits) {
      carry += static_cast<unsigned>(d) << 8;
      d = static_cast<unsigned char>(carry % 58);
      carry /= 58;
    }
    while (carry) {
      digits.push_back(static_cast<unsigned char>(carry % 58));
      carry /= 58;
    }
  }
  std::string out;
  // Leading zero bytes add no digits to the number, so each one is written as a leading '1'; an
  // all-zero input yields only '1's.
  for (std::size_t i = 0; i < len && data[i] == 0; ++i) out.push_back('1');
  for (auto it = digits.rbegin(); it != digits.rend(); ++it) out.push_back(kAlphabet[*it]);
  return out;
}

std::string errno_text(int e) { return std::string(std::strerror(e)) + " (os error " + std::to_string(e) + ")"; }

// The keypair file: a JSON array of 64 byte values, the seed then the public key.
std::optional<std::string> read_public_key(const std::string& path, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = errno_text(errno);
    return std::nullopt;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  std::vector<unsigned char> bytes;
  std::size_t i = 0;
  auto skip_ws = [&] { while (i < text.size() && std::strchr(" \t\r\n", text[i])) ++i; };
  skip_ws();
  // Each comma expression stores the message in `error` and then returns nullopt.
  if (i >= text.size() || text[i] != '[') return error = "keypair file is not a JSON array", std::nullopt;
  ++i;
  for (;;) {
    skip_ws();
    // An empty array `[]` passes the parse here and is then rejected by the 64-byte count check.
    if (i < text.size() && text[i] == ']' && bytes.empty()) { ++i; break; }
    std::size_t start = i;
    unsigned v = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && v <= 255) v = v * 10 + unsigned(text[i++] - '0');
    if (i == start || v > 255) return error = "keypair file holds a value that is not a byte", std::nullopt;
    bytes.push_back(static_cast<unsigned char>(v));
    skip_ws();
    if (i < text.size() && text[i] == ',') { ++i; continue; }
    if (i < text.size() && text[i] == ']') { ++i; break; }
    return error = "keypair file is not a JSON array of bytes", std::nullopt;
  }
  skip_ws();
  if (i != text.size()) return error = "keypair file has text after the array", std::nullopt;
  // The 64 values are a 32-byte seed followed by a 32-byte public key, the layout create_keypair
  // writes.
  if (bytes.size() != 64) return error = "keypair file must hold 64 bytes, found " + std::to_string(bytes.size()), std::nullopt;
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  // Derives the public key again from the seed and compares it with the stored half, so a file
  // whose two halves disagree is refused.
  crypto_sign_seed_keypair(pk, sk, bytes.data());
  sodium_memzero(sk, sizeof sk);
  if (std::memcmp(pk, bytes.data() + 32, 32) != 0) return error = "keypair file's public key does not match its seed", std::nullopt;
  // Clears the seed copy held in `bytes` before returning.
  sodium_memzero(bytes.data(), 32);
  return base58(pk, sizeof pk);
}

bool create_keypair(const std::string& path, std::string& error) {
  // Builds each parent prefix in turn: for "/a/b/key" (slash at 4) it makes "/a", then "/a/b".
  // Starting at p = 1 skips the root, and folders that already exist are left with their current
  // mode.
  const auto slash = path.rfind('/');
  if (slash != std::string::npos && slash > 0) {
    // Parent folders, each made private to the user when we create it.
    for (std::size_t p = 1; p <= slash; ++p) {
      if (p == slash || path[p] == '/') {
        const std::string dir = path.substr(0, p);
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return error = errno_text(errno), false;
      }
    }
  }
  unsigned char seed[32], pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  randombytes_buf(seed, sizeof seed);
  crypto_sign_seed_keypair(pk, sk, seed);
  std::string json = "[";
  // Joins seed bytes 0–31 and public key bytes 32–63 into a single comma-separated JSON array.
  for (int i = 0; i < 64; ++i) {
    if (i) json += ",";
    json += std::to_string(i < 32 ? seed[i] : pk[i - 32]);
  }
  json += "]";
  sodium_memzero(seed, sizeof seed);
  sodium_memzero(sk, sizeof sk);
  // O_EXCL makes creation fail if the file appeared since the stat check, so an existing keypair
  // is never overwritten; 0600 keeps it owner-only, subject to the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return error = errno_text(errno), false;
  const bool ok = ::write(fd, json.data(), json.size()) == static_cast<ssize_t>(json.size()) && ::fsync(fd) == 0;
  // errno is captured before close(), which could change it.
  const int e = errno;
  ::close(fd);
  sodium_memzero(json.data(), json.size());
  if (!ok) return error = errno_text(e), false;
  return true;
}

int wallet(const std::map<std::string, std::string>& opts) {
  const auto it = opts.find("--keypair");
  if (it == opts.end()) {
    std::fprintf(stderr, "tavo-node wallet: --keypair PATH is required\n");
    return 2;
  }
  std::string error;
  struct stat st;
  // A keypair is created only when stat reports ENOENT; any other stat failure falls through to
  // read_public_key, which reports its own error.
  if (::stat(it->second.c_str(), &st) != 0 && errno == ENOENT && !create_keypair(it->second, error)) {
    std::fprintf(stderr, "tavo-node wallet: cannot create %s: %s\n", it->second.c_str(), error.c_str());
    return 1;
  }
  auto key = read_public_key(it->second, error);
  if (!key) {
    std::fprintf(stderr, "tavo-node wallet: cannot read %s: %s\n", it->second.c_str(), error.c_str());
    return 1;
  }
  std::printf("%s\n", key->c_str());
  return 0;
}

// Prints a fixed list; nothing about the machine is checked.
int models() {
  std::printf("Models this machine can serve:\n");
  std::printf("llama-3.2-3b-instruct-q4  (needs ~4GB RAM, ctx 8192)\n");
  std::printf("qwen2.5-7b-instruct-q4  (needs ~8GB RAM, ctx 32768)\n");
  std::printf("mistral-small-24b-instruct-q4  (needs ~16GB RAM, ctx 32768)\n");
  std::printf("llama-3.3-70b-instruct-q4  (needs ~48GB RAM, ctx 131072)\n");
  return 0;
}

// Written only by the signal handler and read by start's wait loop; volatile sig_atomic_t makes
// that access valid from a handler.
volatile sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }

int start(const std::map<std::string, std::string>& opts) {
  auto opt = [&](const char* k) -> std::optional<std::string> {
    auto it = opts.find(k);
    return it == opts.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  struct sigaction sa {};
  sa.sa_handler = on_term;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGTERM, &sa, nullptr);
  ::sigaction(SIGINT, &sa, nullptr);
  // Line buffering sends each printed line to a pipe reader as soon as it is written, not when the
  // buffer fills.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  const auto gateway = opt("--gateway"), keypair = opt("--keypair");
  // Usage errors here go to stdout with the "[node]" prefix, like every other start line, and exit
  // with 2.
  if (!gateway || !keypair || !opt("--parallel")) {
    std::printf("[node] fatal: --gateway, --keypair and --parallel are required\n");
    return 2;
  }
  std::string error;
  auto key = read_public_key(*keypair, error);
  if (!key) {
    std::printf("[node] fatal: cannot load keypair %s: %s\n", keypair->c_str(), error.c_str());
    return 1;
  }
  std::printf("[node] wallet %s\n", key->c_str());
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGE_SIZE);
  // Rounds total RAM down to whole GiB: 4194304 pages of 4096 bytes give 16. It is 0 when sysconf
  // fails.
  const unsigned long long gib = pages > 0 && page > 0 ? (1ull * pages * page) >> 30 : 0;
  if (auto m = opt("--model")) std::printf("[node] serving %s (machine RAM %llu GB)\n", m->c_str(), gib);
  // When both are given, --llama-server wins and --upstream is not printed.
  if (auto l = opt("--llama-server")) std::printf("[llama] starting %s\n", l->c_str());
  else if (auto u = opt("--upstream")) std::printf("[node] upstream %s\n", u->c_str());
  std::printf("[ws] connecting to %s\n", gateway->c_str());
  while (!g_stop) ::pause();
  // Reached after SIGTERM or SIGINT sets g_stop; pause() returns after each handled signal and the
  // loop rechecks the flag.
  std::printf("[node] shutting down\n");
  return 0;
}

}  // namespace

// libsodium must be initialised before any key generation or randomness call.
int main(int argc, char** argv) {
  if (sodium_init() < 0) {
    std::fprintf(stderr, "tavo-node: cannot initialise libsodium\n");
    return 1;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: tavo-node wallet --keypair PATH | models | start OPTIONS\n");
    return 2;
  }
  const std::string cmd = argv[1];
  std::map<std::string, std::string> opts;
  // Every argument after the command must be a "--name value" pair. A repeated name keeps the last
  // value, and a trailing name with no value is rejected as unexpected.
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a.rfind("--", 0) == 0 && i + 1 < argc) opts[a] = argv[++i];
    else {
      std::fprintf(stderr, "tavo-node %s: unexpected argument %s\n", cmd.c_str(), a.c_str());
      return 2;
    }
  }
  // Exit codes: 2 for usage errors, 1 for runtime failures, 0 for success.
  if (cmd == "wallet") return wallet(opts);
  if (cmd == "models") return models();
  if (cmd == "start") return start(opts);
  std::fprintf(stderr, "tavo-node: unknown command %s\n", cmd.c_str());
  return 2;
}
