// What a page view keeps of the reports of its page that the page's script sent: the frames
// that showed web notifications, the screen-capture requests waiting for the UI's answer, the
// page's pinch scale, the frames holding the page in an exclusive mode, the page's own theme
// colour, whether the page captures camera, microphone or screen, when the last link drop was
// accepted, and what the engine blocked or lost of it. Every table has a fixed bound, so a page can't grow it without end.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "base/value.h"

struct VeltoDisplayRequest {
  std::string frame;
  int32_t id = 0;        // the page's id
  velto::Value audio;    // the audio offer, or null
  std::string origin;    // the effective origin of the asking frame
};

struct VeltoPageReports {
  // A notification table holding more than this is emptied before the next one is recorded.
  static constexpr size_t kNotificationLimit = 500;
  // A request that finds more than this many waiting is ignored.
  static constexpr size_t kDisplayRequestLimit = 15;

  std::optional<std::map<std::string, std::string>> notificationFrames;  // notification id → frame
  std::optional<std::map<std::string, VeltoDisplayRequest>> displayRequests;  // request id → request
  double pinchScale = 0;  // above 0 and at most 100 when set
  std::optional<std::set<std::string>> exclusiveFrames;
  std::optional<std::string> theme, themeSource;
  bool capturing = false;
  double linkDropAt = -1e9;  // process-clock seconds of the last accepted link drop
  // Requests the engine blocked since the count last started again, and the last one's address.
  int64_t blockedCount = 0;
  std::optional<std::string> lastBlocked;
  bool crashed = false;  // the renderer went away; the next loading report blanks the address once
  // The last sight state told (the user sees the view's page), and picture-in-picture's state.
  bool seenByUser = true;
  bool inPictureInPicture = false;
  bool autoPictureInPictureActive = false;
  // The window server still shows the tab although the window counts as occluded.
  bool keptByWindowServer = false;
};
