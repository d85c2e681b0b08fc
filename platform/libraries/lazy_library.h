// Desktop libraries bound on first use: the browser program links no DT_NEEDED entry for them, so
// a start that never calls into WebKit or GTK doesn't load, relocate or initialise them.
// The generated stubs (cmake/VeltoLazyLibraries.cmake) call velto_lazy_resolve on a first call.
#pragma once

#include <cstdint>

extern "C" {

// One lazily bound library, laid out by its generated assembly stub; its fields are read and
// written by the resolver only.
struct VeltoLazyLibrary {
  const char* soname;             // what dlopen is asked for
  const char* names;              // the functions' names, each ending in a NUL
  const std::uint32_t* offsets;   // of each function's name in `names`
  void** slots;                   // where each function's stub jumps; the resolver's entry until bound
  std::uint64_t count;
  void* handle;                   // the dlopen handle once loaded
};

// Loads `library` (once, for every thread) and returns the address of its function `index`, which
// it has stored in that function's slot for the next calls. A library or function that can't be
// had is a broken installation: one line on standard error, then abort.
void* velto_lazy_resolve(VeltoLazyLibrary* library, std::uint64_t index);
}
