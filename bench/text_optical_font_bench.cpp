// The optical font of a Text (`RCTTextOpticalFont`) over laid-out texts of 1,000 and 200,000
// characters in lines of 40 glyphs, beside the bare limit: the same layout's first 512 glyphs
// visited with their characters and not-shown marks, nothing gathered or counted. The look stops
// after 512 shown glyphs (2048 steps), so both texts should stand at about the same ratio.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "bench/bench_pairs.h"
#include "platform/appkit/layout_manager.h"
#include "uikit-adaptations/text_optical_font.h"

namespace {

struct Layout {
  std::shared_ptr<appkit::NSTextStorage> storage;
  appkit::LayoutManagerRef manager;
  appkit::TextContainerRef container;
};

Layout& layout(long characters) {
  static auto* layouts = new std::map<long, Layout>();
  auto it = layouts->find(characters);
  if (it != layouts->end()) return it->second;
  const std::u16string sentence = u"The quick brown fox jumps over the lazy dog. ";
  std::u16string text;
  while (static_cast<long>(text.size()) < characters) text += sentence;
  text.resize(characters);
  appkit::NSTextAttributes heading, body;
  heading.font = appkit::NSFont::withMetrics("Heading", 20, {16, -4, 14, 10}, 700);
  body.font = appkit::NSFont::withMetrics("Body", 10, {8, -2, 7, 5});
  appkit::NSAttributedString string(text, body);
  string.setAttributes(heading, {0, 60});
  Layout l;
  l.storage = appkit::NSTextStorage::make(string);
  l.manager = appkit::NSLayoutManager::make();
  l.container = appkit::NSTextContainer::make({40 * 6, 0});
  l.manager->addTextContainer(l.container);
  appkit::NSLayoutManager::addLayoutManager(*l.storage, l.manager);
  l.manager->ensureLayout();
  return layouts->emplace(characters, std::move(l)).first->second;
}

void BM_OpticalFont(benchmark::State& state) {
  Layout& l = layout(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(uikit::RCTTextOpticalFont(*l.storage, l.manager.get(), l.container.get(), 0));
}
BENCHMARK(BM_OpticalFont)->Arg(1000)->Arg(200000);

void BM_Bare512Glyphs(benchmark::State& state) {
  Layout& l = layout(1000);
  for (auto _ : state) {
    unsigned long sum = 0;
    for (unsigned long g = 0; g < 512; ++g)
      sum += l.manager->characterRangeForGlyphRange({g, 1}).location + l.manager->notShownAttributeForGlyphAtIndex(g);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_Bare512Glyphs);

VELTO_BENCH_PAIR("optical font of 1,000 laid-out characters", "BM_OpticalFont/1000", "BM_Bare512Glyphs");
VELTO_BENCH_PAIR("optical font of 200,000 laid-out characters", "BM_OpticalFont/200000", "BM_Bare512Glyphs");

}  // namespace
