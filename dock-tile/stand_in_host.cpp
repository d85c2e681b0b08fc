// A small stand-in for the Dock: loads VeltoDockTile.so, hands it a tile for the plug-in bundle at
// argv[2], and prints "shown <RGBA of the tile's centre in hex>" or "shown bundle" each time the
// tile is displayed, until argv[3] displays or 30 seconds have passed. The plug-in's references to
// the platform bind to this program's copies (its symbols are exported), so they share one main
// loop, one tile type and one notification centre.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/appkit/dock_tile.h"
#include "platform/appkit/image_view.h"
#include "platform/foundation/run_loop.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s VeltoDockTile.so plugin-bundle displays\n", argv[0]);
    return 2;
  }
  void* library = ::dlopen(argv[1], RTLD_NOW);
  if (!library) {
    std::fprintf(stderr, "can't load %s: %s\n", argv[1], ::dlerror());
    return 1;
  }
  auto create = reinterpret_cast<void* (*)(const char*)>(::dlsym(library, "VeltoDockTileCreate"));
  auto setTile = reinterpret_cast<void (*)(void*, appkit::NSDockTile*)>(::dlsym(library, "VeltoDockTileSetDockTile"));
  auto destroy = reinterpret_cast<void (*)(void*)>(::dlsym(library, "VeltoDockTileDestroy"));
  if (!create || !setTile || !destroy) {
    std::fprintf(stderr, "%s lacks the plug-in's entry points\n", argv[1]);
    return 1;
  }
  auto tile = std::make_shared<appkit::NSDockTile>();
  void* plugin = create(argv[2]);
  setTile(plugin, tile.get());
  int wanted = std::atoi(argv[3]), seen = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (seen < wanted && std::chrono::steady_clock::now() < until) {
    while (seen < tile->displayCount() && seen < wanted) {
      ++seen;
      auto view = std::dynamic_pointer_cast<appkit::NSImageView>(tile->contentView);
      if (view && view->image) {
        auto bitmap = view->image->cgImage(4, 4);
        const uint8_t* p = bitmap->pixel(2, 2);
        std::printf("shown %02x%02x%02x%02x\n", p[0], p[1], p[2], p[3]);
      } else {
        std::printf("shown bundle\n");
      }
      std::fflush(stdout);
    }
    foundation::RunLoop::main().runUntil([&] { return tile->displayCount() > seen; }, std::chrono::milliseconds(100));
  }
  setTile(plugin, nullptr);
  destroy(plugin);
  return seen == wanted ? 0 : 3;
}
