#include "platform/libraries/lazy_library.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// Loading runs the library's initialisers; two threads calling in at once must load it once.
std::mutex loading;

// The one line a broken installation gets: the library, the function the program called, and what
// the dynamic loader said.
[[noreturn]] void brokenInstallation(const char* format, const VeltoLazyLibrary* library, const char* name) {
  const char* why = dlerror();
  std::fprintf(stderr, format, library->soname, name, why ? why : "unknown error");
  std::fflush(stderr);
  std::abort();
}

}  // namespace

extern "C" void* velto_lazy_resolve(VeltoLazyLibrary* library, std::uint64_t index) {
  const char* name = library->names + library->offsets[index];
  std::atomic_ref<void*> handle(library->handle);
  void* loaded = handle.load(std::memory_order_acquire);
  if (!loaded) {
    std::lock_guard<std::mutex> guard(loading);
    loaded = handle.load(std::memory_order_relaxed);
    if (!loaded) {
      // RTLD_GLOBAL: what the library loads later (GTK's and GIO's modules) finds its names in
      // the global scope, as it would had the program linked it.
      loaded = dlopen(library->soname, RTLD_NOW | RTLD_GLOBAL);
      if (!loaded) brokenInstallation("velto: broken installation: cannot load %s (for %s): %s\n", library, name);
      handle.store(loaded, std::memory_order_release);
    }
  }
  void* address = dlsym(loaded, name);
  if (!address) brokenInstallation("velto: broken installation: %s has no function %s: %s\n", library, name);
  std::atomic_ref<void*>(library->slots[index]).store(address, std::memory_order_release);
  return address;
}
