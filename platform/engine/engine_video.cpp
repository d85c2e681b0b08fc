// The engine's page video switches: automatic picture in picture and video upscaling, with the
// conditions a test sets in place of the machine's power, heat and capture state.
#include <mutex>

#include "platform/engine/engine.h"

namespace engine {

namespace {

struct VideoState {
  std::mutex lock;
  bool autoPictureInPicture = false;
  bool upscaling = false;
  velto::Value::Object conditions;
};

VideoState& video() {
  static auto* state = new VideoState();
  return *state;
}

}  // namespace

void ZozuvIzirEngine::setAutoPictureInPicture(bool on) {
  std::lock_guard<std::mutex> guard(video().lock);
  video().autoPictureInPicture = on;
}

void ZozuvIzirEngine::setVideoUpscaling(bool on) {
  std::lock_guard<std::mutex> guard(video().lock);
  video().upscaling = on;
}

void ZozuvIzirEngine::setVideoUpscalingTestConditions(const velto::Value::Object& conditions) {
  std::lock_guard<std::mutex> guard(video().lock);
  video().conditions = conditions;
}

velto::Value ZozuvIzirEngine::videoUpscalingState() {
  std::lock_guard<std::mutex> guard(video().lock);
  bool heldBack = false;
  for (const char* key : {"lowPower", "thermalPressure", "capturing"}) {
    const velto::Value* held = video().conditions.find(key);
    if (held && held->isBool() && held->asBool()) heldBack = true;
  }
  return velto::Value::object({{"enabled", video().upscaling},
                               {"autoPictureInPicture", video().autoPictureInPicture},
                               {"conditions", video().conditions},
                               {"active", video().upscaling && !heldBack}});
}

}  // namespace engine
