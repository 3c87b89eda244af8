// Decoding speed of a realistic configuration file and of the hostile inputs the loader must
// refuse quickly: deep nesting, merge bombs, and a large mapping reached through many aliases.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "config/config.h"

namespace backup_monitor {
namespace {

const char kRealistic[] = R"(app:
  instance: db-prod-01
  task: nightly-dump
  schedule: "*/15 * * * *"
mysql: {host: 127.0.0.1, user: monitor, password: s3cret}
backup:
  folders: [/backup/{YYYY}/{mm}/{dd}, /mnt/offsite/{YYYY}-{mm}-{dd}]
  glob_pattern: "*.sql.gz"
  min_file_count: 4
  min_file_size_bytes: 1048576
  state_file: /var/lib/backup-monitor/state.json
  deadline_hour: 9
  stable_runs: 3
notify:
  discordWebhookUrls: [https://discord.com/api/webhooks/1/abc]
  email: {host: smtp.example.com, port: 465, sender_email: m@example.com, receiver: o@example.com}
  rate_limits: [{max: 3, period: 1h}, {max: 10, period: 24h}]
  always: yes
)";

void Decode(benchmark::State& state, const std::string& yaml) {
  for (auto _ : state) {
    Result<Config> c = DecodeConfig(yaml);
    benchmark::DoNotOptimize(c);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * yaml.size()));
}

void BM_Realistic(benchmark::State& state) { Decode(state, kRealistic); }
BENCHMARK(BM_Realistic);

void BM_FlowDepthLimit(benchmark::State& state) { Decode(state, std::string(1 << 20, '[')); }
BENCHMARK(BM_FlowDepthLimit)->Unit(benchmark::kMillisecond);

void BM_BlockDepthLimit(benchmark::State& state) {
  std::string s;
  for (int i = 0; i < 10001; ++i) s += "- ";
  Decode(state, s);
}
BENCHMARK(BM_BlockDepthLimit)->Unit(benchmark::kMillisecond);

void BM_MergeBomb(benchmark::State& state) {
  std::string s = "l0: &l0 {max: 1, period: 1h}\n";
  for (int i = 1; i <= 10; ++i) {
    s += fmt::format(
        "l{0}: &l{0} {{<<: [*l{1}, *l{1}, *l{1}, *l{1}, *l{1}, *l{1}, *l{1}, *l{1}]}}\n", i, i - 1);
  }
  Decode(state, s + "notify: {rate_limits: [*l10]}\n");
}
BENCHMARK(BM_MergeBomb)->Unit(benchmark::kMillisecond);

// A mapping of many repeated keys, reached through many aliases: its duplicate keys are found
// once, not once per alias.
void BM_DuplicatesThroughAliases(benchmark::State& state) {
  std::string s = "m: &m {";
  for (int i = 0; i < 20000; ++i) s += "k: 1, ";
  s += "}\nbackup: {folders: [";
  for (int i = 0; i < 20000; ++i) s += "*m, ";
  Decode(state, s + "]}\n");
}
BENCHMARK(BM_DuplicatesThroughAliases)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace backup_monitor
