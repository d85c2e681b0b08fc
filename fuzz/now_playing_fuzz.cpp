// Media-session reports of a page script: any text is parsed as the session of a frame, recorded,
// ranked against a second frame and forgotten again; the cleaned record keeps its limits and the
// text cutter never splits a character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/json.h"
#include "host/page_view/now_playing.h"
#include "host/page_view/web_view_helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (size_t limit : {0u, 1u, 7u, 64u}) {
    std::string cut = velto_web_view::CutText(text, limit);
    if (cut.size() > text.size() || text.compare(0, cut.size(), cut) != 0) std::abort();
    if (velto_web_view::Utf16Length(cut) > limit) std::abort();
  }
  auto parsed = velto::parseJSON(text);
  if (!parsed.ok()) return 0;
  VeltoNowPlaying ranking;
  ranking.noteFrame("main", parsed.value(), true);
  ranking.noteFrame("sub", velto::Value::Object{{"playbackState", "playing"}}, false);
  if (auto selected = ranking.selected()) {
    if ((*selected)["actions"].asArray().size() > 32) std::abort();
    if (velto_web_view::Utf16Length((*selected)["title"].asString()) > 1024) std::abort();
  }
  ranking.noteFrame("main", velto::Value(), true);
  ranking.reset();
  return 0;
}
