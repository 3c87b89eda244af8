// The resolver behind the daemon's lazily loaded libraries (libcurl, libssl, libcrypto): the first
// call of a stubbed function lands here, once per function. The stubs and their table are
// generated when the daemon is linked (scripts/lazy_link.py); nothing else links this file in.
#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>

#include "base/log.h"

extern "C" {
extern const char* const bm_lazy_libraries[];
extern const std::size_t bm_lazy_library_count;
extern const char* const bm_lazy_names[];
extern const unsigned char bm_lazy_library_of[];
extern const std::size_t bm_lazy_count;
extern void* bm_lazy_slots[];

// Gives the function for stub `index` and fills its slot, so later calls jump straight to it.
// Called from assembly with the caller's arguments saved; it must not return without a target.
void* bm_lazy_resolve(std::size_t index);
}

namespace backup_monitor {
namespace {

std::mutex lazy_mu;
void* handles[8] = {};

void* Resolve(std::size_t index) {
  if (index >= bm_lazy_count) FatalLine("Failed to load a library function: bad stub table");
  std::lock_guard lock(lazy_mu);
  std::atomic_ref<void*> slot(bm_lazy_slots[index]);
  if (void* fn = slot.load(std::memory_order_acquire)) return fn;
  const unsigned lib = bm_lazy_library_of[index];
  if (lib >= bm_lazy_library_count || lib >= std::size(handles)) {
    FatalLine("Failed to load a library function: bad stub table");
  }
  if (handles[lib] == nullptr) {
    // Never closed: the functions stay in use for the life of the process.
    handles[lib] = ::dlopen(bm_lazy_libraries[lib], RTLD_NOW | RTLD_LOCAL);
  }
  void* fn = handles[lib] ? ::dlsym(handles[lib], bm_lazy_names[index]) : nullptr;
  if (fn == nullptr) {
    // The package's dependencies make this unreachable short of a broken installation; without
    // the function there is nothing sensible to jump to, so end the way start-up failures do.
    const char* why = ::dlerror();
    FatalLine(std::string("Failed to load ") + bm_lazy_libraries[lib] + ": " +
              (why ? why : "unknown error"));
  }
  slot.store(fn, std::memory_order_release);
  return fn;
}

}  // namespace
}  // namespace backup_monitor

void* bm_lazy_resolve(std::size_t index) { return backup_monitor::Resolve(index); }
