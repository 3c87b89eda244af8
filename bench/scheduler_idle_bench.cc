// An idle scheduler must not wake between activations. Starts the daemon's own scheduler with
// "0 0 * * *" and counts the voluntary context switches of its firing thread over an idle spell
// (BM_IDLE_SECONDS, default 60). Target: 0.
//   cmake --build --preset release -j2 --target scheduler_idle_bench
//   build/release/scheduler_idle_bench
#include <benchmark/benchmark.h>
#include <dirent.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "schedule/crontab.h"
#include "schedule/scheduler.h"

namespace backup_monitor {
namespace {

std::set<std::string> Threads() {
  std::set<std::string> tids;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') tids.insert(e->d_name);
    }
    closedir(dir);
  }
  return tids;
}

long VoluntarySwitches(const std::string& tid) {
  std::ifstream status("/proc/self/task/" + tid + "/status");
  std::string line;
  const std::string key = "voluntary_ctxt_switches:";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

void BM_IdleScheduler(benchmark::State& state) {
  const char* env = std::getenv("BM_IDLE_SECONDS");
  const int seconds = env ? std::atoi(env) : 60;
  for (auto _ : state) {
    Result<Schedule> schedule = ParseCrontab("0 0 * * *");
    if (!schedule) {
      state.SkipWithError("schedule not parsed");
      return;
    }
    ElapsedTimeSleeper sleeper;
    Scheduler scheduler(
        std::move(*schedule), [] {}, SystemClock(), sleeper);
    const std::set<std::string> before = Threads();
    scheduler.Start();
    std::string tid;
    for (const std::string& t : Threads()) {
      if (!before.contains(t)) tid = t;
    }
    if (tid.empty()) {
      state.SkipWithError("firing thread not found");
      return;
    }
    // Let it reach its one long wait.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long start = VoluntarySwitches(tid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const long end = VoluntarySwitches(tid);
    state.counters["idle_seconds"] = seconds;
    state.counters["voluntary_ctxt_switches"] = static_cast<double>(end - start);
    // Dropping the scheduler joins its thread.
  }
}

BENCHMARK(BM_IdleScheduler)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace backup_monitor
