#include "shell/neighbours/app_module_neighbours.h"

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "platform/appkit/screen.h"
#include "platform/foundation/dispatch.h"
#include "platform/foundation/process_info.h"

namespace SharePicker {
void show(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
          const std::optional<std::vector<double>>&, std::function<void()> done) {
  if (done) done();
}
void showText(const std::string&, const std::optional<std::string>&, const std::optional<std::vector<double>>&,
              std::function<void()> done) {
  if (done) done();
}
void perform(const std::string&, const std::string&, const std::optional<std::string>&,
             const std::optional<std::string>&) {}
}  // namespace SharePicker

namespace Handoff {
void setActivity(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&) {}
}  // namespace Handoff

IntroMusic& IntroMusic::shared() {
  static IntroMusic* music = new IntroMusic();
  return *music;
}

void IntroMusic::play(const std::map<std::string, double>&, bool muted) {
  muted_ = muted;
  ++session_;
}

void IntroMusic::stop(double) { ++session_; }

namespace DiagnosticsInfo {
namespace {
std::string cpuName() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0 || line.rfind("Model", 0) == 0) {
      size_t colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string value = line.substr(colon + 1);
      size_t start = value.find_first_not_of(" \t");
      return start == std::string::npos ? "" : value.substr(start);
    }
  }
  return "";
}
}  // namespace

velto::Value::Object hardware() {
  velto::Value::Object out;
  out.set("chip", cpuName());
  double bytes = double(sysconf(_SC_PHYS_PAGES)) * double(sysconf(_SC_PAGESIZE));
  out.set("memoryGB", static_cast<long long>(std::llround(bytes / double(1ull << 30))));
  velto::Value::Object decode;
  for (const char* codec : {"av1", "vp9", "hevc", "h264"}) decode.set(codec, false);
  out.set("hardwareDecode", velto::Value(std::move(decode)));
  double maxScale = 0;
  long long displays = 0;
  for (const auto& screen : appkit::NSScreen::screens()) {
    ++displays;
    maxScale = std::max(maxScale, screen->backingScaleFactor());
  }
  out.set("displays", displays);
  out.set("maxScale", maxScale);
  return out;
}

velto::Value::Object sample() {
  velto::Value::Object out;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) out.set("footprintMB", std::stod(line.substr(6)) / 1024.0);
  struct rusage usage {};
  if (getrusage(RUSAGE_SELF, &usage) == 0) {
    double ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    out.set("cpuMs", ms);
    out.set("wakeups", static_cast<long long>(usage.ru_nvcsw + usage.ru_nivcsw));
  }
  for (const char* counter : {"dragRegionRebuilds", "dragRegionStalePresses", "dragRegionScrollWaits",
                              "dragRegionActivatingPresses"})
    out.set(counter, 0LL);
  struct statvfs disk {};
  if (statvfs(foundation::ProcessInfo::processInfo().homeDirectory().c_str(), &disk) == 0)
    out.set("freeDiskGB", double(disk.f_bavail) * double(disk.f_frsize) / double(1ull << 30));
  return out;
}
}  // namespace DiagnosticsInfo
