// Reading the settings: a saved file, one with a large unknown member that is skipped, and the
// gateway envelope whose data is read whole.
#include <benchmark/benchmark.h>

#include <string>

#include "config/config.h"
#include "gateway/gateway.h"

namespace {

using namespace tavo;

std::string saved_settings() {
  config::AppConfig c = config::default_config();
  c.onboarded = true;
  c.model = "llama-3.1-8b-instruct-q4_k_m";
  c.backend = config::Backend::byo("http://127.0.0.1:1234/v1", "qwen2.5-7b-instruct");
  c.known_node_id = "node-7f3c2a";
  return config::write_config_json(c, json::Layout::Pretty);
}

// Numbers, strings with escapes and nesting, as a left-over key from another version might hold.
std::string payload(int rows) {
  std::string s = "[";
  for (int i = 0; i < rows; ++i) {
    if (i) s += ',';
    s += "{\"id\":\"job-" + std::to_string(i) + "\",\"ms\":" + std::to_string(1'700'000'000'000LL + i) +
         ",\"share\":0." + std::to_string(123456789 + i) + ",\"ok\":true,\"note\":\"a\\\"b\\u00e9\",\"t\":[1.5e3,-2,null]}";
  }
  return s + "]";
}

void BM_ReadSavedSettings(benchmark::State& st) {
  const std::string text = saved_settings();
  for (auto _ : st) {
    auto cfg = config::read_config_text(text);
    benchmark::DoNotOptimize(cfg.ok());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_ReadSavedSettings);

void BM_ReadSettingsSkippingUnknown(benchmark::State& st) {
  std::string text = saved_settings();
  text.insert(1, "\"history\":" + payload(200) + ",");
  for (auto _ : st) {
    auto cfg = config::read_config_text(text);
    benchmark::DoNotOptimize(cfg.ok());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * text.size()));
}
BENCHMARK(BM_ReadSettingsSkippingUnknown);

void BM_ParseEnvelope(benchmark::State& st) {
  const std::string body = "{\"success\":true,\"data\":" + payload(200) + "}";
  for (auto _ : st) {
    auto env = gateway::parse_envelope(body);
    benchmark::DoNotOptimize(env.has_value());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * body.size()));
}
BENCHMARK(BM_ParseEnvelope);

}  // namespace

BENCHMARK_MAIN();
