// The effects' hot paths beside their bare limits: one halo frame rendered on the CPU against a
// plain fill of the same pixels through the same loop (what any frame of that size costs at
// least), and the grain tiles against the bare draws and alpha bytes they are made of; then a
// field glow's progress move and the intro music's synthesis.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "bench/bench_pairs.h"
#include "effects/field_glow_layers.h"
#include "platform/foundation/dispatch.h"
#include "effects/halo.h"
#include "effects/intro_score.h"
#include "effects/theme_gradient.h"

namespace {

constexpr int kWidth = 2 * 400, kHeight = 2 * 140;  // a field's halo at a backing scale of 2

effects::Float4 flat(float, float, const effects::FragmentBytes&) { return {0.5f, 0.5f, 0.5f, 1}; }

void BareFill(benchmark::State& state) {
  effects::Pipeline pipeline{&flat, true};
  effects::FragmentBytes bytes;
  for (auto _ : state) benchmark::DoNotOptimize(effects::MetalSurface::render(pipeline, bytes, kWidth, kHeight));
}
BENCHMARK(BareFill)->Unit(benchmark::kMillisecond)->UseRealTime();

void HaloFrame(benchmark::State& state) {
  auto halo = effects::MetalSurface::make<effects::HaloView>();
  halo->setFrame({{0, 0}, {400, 140}});
  halo->time = 0.6f;
  effects::FragmentBytes bytes;
  halo->setUniforms(bytes, 400, 140);
  for (auto _ : state) benchmark::DoNotOptimize(effects::MetalSurface::render(*halo->pipeline, bytes, kWidth, kHeight));
}
BENCHMARK(HaloFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BareDraws(benchmark::State& state) {
  for (auto _ : state) {
    uint32_t s = 0x9E3779B9u;
    std::vector<uint8_t> pixels(128 * 128 * 4, 0);
    for (size_t i = 0; i < 128 * 128; ++i) {
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      float d = static_cast<float>(s % 10000) / 10000.0f;
      pixels[i * 4 + 3] = static_cast<uint8_t>(d * d * 0.211f * 255);
    }
    benchmark::DoNotOptimize(pixels.data());
  }
}
BENCHMARK(BareDraws)->Unit(benchmark::kMicrosecond);

void GrainTile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(effects::GrainLayer::tile("grain"));
}
BENCHMARK(GrainTile)->Unit(benchmark::kMicrosecond);

void SandTile(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(effects::GrainLayer::tile("sand"));
}
BENCHMARK(SandTile)->Unit(benchmark::kMicrosecond);

}  // namespace

VELTO_BENCH_PAIR("halo frame, 800x280 pixels", "HaloFrame/real_time", "BareFill/real_time");
VELTO_BENCH_PAIR("grain tile, 128x128", "GrainTile", "BareDraws");
VELTO_BENCH_PAIR("sand tile, 128x128", "SandTile", "BareDraws");

// The field glow: a progress move turned into its keyframes (the work of one command; no code
// runs per frame) against the bare eased samples it is made of.
namespace {

void BareGlowSamples(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(effects::fieldGlowSamples(0.1, 0.6, 0.25, effects::FieldGlowCurve::enter, 120));
}
BENCHMARK(BareGlowSamples)->Unit(benchmark::kMicrosecond);

void GlowProgressMove(benchmark::State& state) {
  dispatch::adoptMainThread();  // the animations' ends are timers of the main queue
  auto layers = std::make_shared<effects::FieldGlowLayers>();
  effects::FieldGlowLook look;
  look.rgba = {255, 128, 0, 1};
  look.glow = {{0, 0.2}, {1, 0.9}};
  look.tail = 40;
  look.frontShare = 0.5;
  layers->setLook(look);
  layers->resize({300, 28}, false);
  effects::FieldGlowModel model;
  layers->run(model.show(), model);
  bool up = false;
  for (auto _ : state) {
    layers->run(model.setProgress(up ? 0.6 : 0.1, false), model);
    up = !up;
  }
}
BENCHMARK(GlowProgressMove)->Unit(benchmark::kMicrosecond);

}  // namespace

VELTO_BENCH_PAIR("field glow progress move", "GlowProgressMove", "BareGlowSamples");

// The intro music: the whole score synthesized for the standard cues (the music starts only once
// it is done, so its cost is the part of the intro cut off) against one sine a frame written to
// both channels of a buffer of the same length.
namespace {

void BareSineBuffer(benchmark::State& state) {
  const size_t frames = static_cast<size_t>((effects::IntroCues{}.end + 4.5) * effects::kIntroSampleRate);
  for (auto _ : state) {
    effects::IntroBuffer buffer{std::vector<float>(frames), std::vector<float>(frames)};
    for (size_t n = 0; n < frames; ++n) {
      float s = static_cast<float>(std::sin(2 * M_PI * 73.416 * static_cast<double>(n) / effects::kIntroSampleRate));
      buffer.left[n] = s;
      buffer.right[n] = s;
    }
    benchmark::DoNotOptimize(buffer.left.data());
    benchmark::DoNotOptimize(buffer.right.data());
  }
}
BENCHMARK(BareSineBuffer)->Unit(benchmark::kMillisecond);

void IntroSynthesis(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(effects::intro_score::synthesize(effects::IntroCues{}));
}
BENCHMARK(IntroSynthesis)->Unit(benchmark::kMillisecond);

}  // namespace

VELTO_BENCH_PAIR("intro music synthesis, 9.25 s stereo", "IntroSynthesis", "BareSineBuffer");
