#include "base/process_setup.h"

#include <malloc.h>

#include <csignal>
#include <cstdlib>
#include <string_view>

namespace backup_monitor {

namespace {

// glibc gives every thread that allocates while another holds the main arena an arena of its own,
// up to eight per core, and keeps each one's freed pages for reuse. A check run is a thread of
// its own, and runs overlap whenever a notification waits on a slow peer, so over months the
// process collects one heap of a few hundred kB per overlap it has ever seen. Two arenas (the
// main one and one shared by the run threads) are enough for a process that does a check run a
// second at most, and keep that growth bounded.
constexpr int kMallocArenas = 2;

}  // namespace

void SetUpProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  // Best effort: a sanitizer's allocator takes no such setting, and a process without the cap
  // still works. An arena count chosen in GLIBC_TUNABLES (by an operator, or a benchmark that
  // compares counts) is left alone.
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables == nullptr ||
      std::string_view(tunables).find("glibc.malloc.arena_max=") == std::string_view::npos) {
    mallopt(M_ARENA_MAX, kMallocArenas);
  }
}

}  // namespace backup_monitor
