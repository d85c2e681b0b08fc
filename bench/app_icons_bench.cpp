// The hot paths of icon analysis beside their bare limits, one pair each:
// - `iconTheme`'s work on a 128-pixel icon (drawn down to 32 pixels, opaque pixels, mean and
//   spread) against a bare pass over the icon's pixels summing their channels;
// - `iconAccent`'s hue binning of the same icon against the same bare pass;
// - a preview of an app icon variant drawn and encoded once (cache cleared each time) against
//   libpng's bare encoding of the same bitmap through base/png;
// - the blurred copy of a 2048-pixel icon (drawn down to the 128 pixels a tile shows, blurred,
//   its dark ring made) against drawing the icon down to those 128 pixels alone.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/png.h"
#include "bench/bench_pairs.h"
#include "platform/appkit/image.h"
#include "shell/services/app_icons.h"
#include "shell/services/icon_images.h"

namespace {

appkit::CGImageRef icon() {
  static appkit::CGImageRef image = [] {
    std::vector<uint8_t> rgba(128 * 128 * 4);
    for (size_t i = 0; i < 128 * 128; ++i) {
      rgba[i * 4] = uint8_t(i % 251), rgba[i * 4 + 1] = uint8_t((i / 128) * 2), rgba[i * 4 + 2] = 180;
      rgba[i * 4 + 3] = 255;
    }
    return appkit::CGImage::fromStraightRGBA(128, 128, rgba.data());
  }();
  return image;
}

void BM_IconTheme(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(services::IconTheme::generate(*icon()));
}
BENCHMARK(BM_IconTheme);

void BM_IconAccent(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(services::IconAccent::dominant(*icon()));
}
BENCHMARK(BM_IconAccent);

// What any analysis of the icon must do: read each of its pixels once.
void BM_BarePixelPass(benchmark::State& state) {
  const auto& pixels = icon()->pixels();
  for (auto _ : state) {
    uint32_t sum[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < pixels.size(); i += 4)
      for (int c = 0; c < 4; ++c) sum[c] += pixels[i + c];
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_BarePixelPass);

void BM_IconPreview(benchmark::State& state) {
  for (auto _ : state) {
    AppIcons::testing::reset();
    benchmark::DoNotOptimize(AppIcons::preview("midnight", 32));
  }
}
BENCHMARK(BM_IconPreview);

void BM_BarePNG(benchmark::State& state) {
  appkit::CGImageRef bitmap = appkit::NSImage::bundleIcon()->cgImage(64, 64);
  for (auto _ : state)
    benchmark::DoNotOptimize(velto::png::encode(bitmap->pixels().data(), 64, 64, velto::png::Pixels::rgba));
}
BENCHMARK(BM_BarePNG);

appkit::CGImageRef bigIcon() {
  static appkit::CGImageRef image = [] {
    std::vector<uint8_t> rgba(size_t(2048) * 2048 * 4);
    for (size_t i = 0; i < size_t(2048) * 2048; ++i) {
      rgba[i * 4] = uint8_t(i % 251), rgba[i * 4 + 1] = uint8_t((i / 2048) % 256), rgba[i * 4 + 2] = 90;
      rgba[i * 4 + 3] = 255;
    }
    return appkit::CGImage::fromStraightRGBA(2048, 2048, rgba.data());
  }();
  return image;
}

void BM_IconBlur(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(services::BlurredIcon::make(*bigIcon()));
}
BENCHMARK(BM_IconBlur);

// What any blur at the size shown must do: draw the icon down to it.
void BM_BareDrawDown(benchmark::State& state) {
  for (auto _ : state) {
    appkit::CGBitmapContext context(128, 128);
    context.drawImage(*bigIcon(), {{0, 0}, {128, 128}});
    benchmark::DoNotOptimize(context.makeImage());
  }
}
BENCHMARK(BM_BareDrawDown);

}  // namespace

VELTO_BENCH_PAIR("blurred copy of a 2048-pixel icon", "BM_IconBlur", "BM_BareDrawDown");
VELTO_BENCH_PAIR("icon theme of a 128-pixel icon", "BM_IconTheme", "BM_BarePixelPass");
VELTO_BENCH_PAIR("icon accent of a 128-pixel icon", "BM_IconAccent", "BM_BarePixelPass");
VELTO_BENCH_PAIR("app icon preview, 64 pixels", "BM_IconPreview", "BM_BarePNG");
