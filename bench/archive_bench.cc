// The tar reader's own cost over an archive in memory: a 64 MiB tar made by GNU tar, its members
// read by a check that touches one byte of each block, so that what is timed is the walk over
// headers and blocks (member bytes are handed out in place, never copied).
//   cmake --preset release -DBM_BENCH=ON && cmake --build --preset release -j2 --target
//   archive_bench build/release/archive_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "content/byte_source.h"
#include "content/tar_reader.h"

namespace backup_monitor {
namespace {

namespace fs = std::filesystem;

// Eight files of 8 MiB of text in one archive.
std::string MakeTar() {
  std::string dir = (fs::temp_directory_path() / "archive-bench-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr) std::abort();
  std::string text;
  for (int i = 0; text.size() < (8 << 20); ++i) text += "row " + std::to_string(i) + "\n";
  for (int f = 0; f < 8; ++f) std::ofstream(dir + "/part" + std::to_string(f) + ".sql") << text;
  const std::string archive = dir + "/all.tar";
  const std::string command = "tar -cf '" + archive + "' -C '" + dir + "' .";
  if (std::system(command.c_str()) != 0) std::abort();
  std::ifstream in(archive, std::ios::binary);
  std::string bytes{std::istreambuf_iterator<char>(in), {}};
  fs::remove_all(dir);
  return bytes;
}

void BM_ReadTar(benchmark::State& state) {
  static const std::string bytes = MakeTar();
  const TarMemberCheck touch = [](std::string_view, ByteSource& member) -> Status {
    for (;;) {
      auto block = member.Next();
      if (!block) return Fail(block.error());
      if (block->empty()) return {};
      benchmark::DoNotOptimize(block->back());
    }
  };
  for (auto _ : state) {
    MemorySource source(bytes, static_cast<size_t>(state.range(0)));
    TarSummary summary;
    if (!ReadTar(source, touch, summary)) state.SkipWithError("archive not read");
    benchmark::DoNotOptimize(summary);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadTar)->Arg(4099)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace backup_monitor
