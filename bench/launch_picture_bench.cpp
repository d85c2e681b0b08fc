// The launch picture decode that the prefetch runs while the engine starts, beside libpng's own
// decode into an ordinary buffer (the limit: what the library does bare), as a pair.
#include <benchmark/benchmark.h>
#include <png.h>

#include <vector>

#include "bench/bench_pairs.h"
#include "host/launch_pictures.h"

namespace {

std::string picture() {
  auto bitmap = velto_early_window::MakeBitmap(2400, 1600);
  for (size_t i = 0; i < bitmap.rgba.size(); i += 4) {
    bitmap.rgba[i] = static_cast<uint8_t>(i / 4 % 251);
    bitmap.rgba[i + 1] = 40, bitmap.rgba[i + 2] = 90, bitmap.rgba[i + 3] = 255;
  }
  return *velto_early_window::EncodePNG(bitmap);
}

void BareLibpng(benchmark::State& state) {
  std::string bytes = picture();
  for (auto _ : state) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    png_image_begin_read_from_memory(&image, bytes.data(), bytes.size());
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BareLibpng)->Unit(benchmark::kMillisecond);

void LaunchPictureDecode(benchmark::State& state) {
  std::string bytes = picture();
  for (auto _ : state) benchmark::DoNotOptimize(velto_early_window::DecodePNG(bytes));
}
BENCHMARK(LaunchPictureDecode)->Unit(benchmark::kMillisecond);

}  // namespace

VELTO_BENCH_PAIR("launch picture decode, 2400x1600", "LaunchPictureDecode", "BareLibpng");
