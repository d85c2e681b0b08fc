/*
 * Reads host conditions from single-value text files under configurable sys and proc roots, and
 * folds them into one snapshot object. firstLine and number read the small files, and average10
 * parses the pressure-stall lines. start takes a baseline snapshot and schedules a poll on the
 * main queue. Each poll compares a fresh snapshot with last_, calls the handler only on a
 * difference, and then reschedules itself. The alive_ flag is shared with every queued block and
 * stops the chain once the probe is destroyed.
 */
#include "pages/system_state.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <vector>

#include "base/files.h"
#include "platform/foundation/dispatch.h"

namespace pages {

namespace {

using velto::Value;

std::string firstLine(const std::string& path) {
  // Reads at most 64 KiB. Any failed read gives "", so a missing file and an empty one look the
  // same.
  auto read = velto::files::readBounded(path, 64 * 1024, false);
  if (read.status != velto::files::ReadStatus::ok) return {};
  std::string line = read.contents.substr(0, read.contents.find('\n'));
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
  return line;
}

std::optional<double> number(const std::string& path) {
  std::string text = firstLine(path);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  // Rejects text with anything after the number, so "12abc" gives none.
  if (!end || *end) return std::nullopt;
  return value;
}

// The "avg10" of the line that begins with `kind` ("some", "full"), or none.
std::optional<double> average10(const std::string& text, const std::string& kind) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The trailing space keeps "some" from matching a line such as "something".
    if (line.rfind(kind + " ", 0) != 0) continue;
    size_t at = line.find("avg10=");
    if (at == std::string::npos) return std::nullopt;
    char* end = nullptr;
    // 6 is the length of "avg10=".
    double value = std::strtod(line.c_str() + at + 6, &end);
    // No digits after "avg10=" gives none, as with the line "some avg10=".
    if (end == line.c_str() + at + 6) return std::nullopt;
    return value;
  }
  return std::nullopt;
}

}  // namespace

SystemState& SystemState::shared() {
  // Allocated once and never deleted, so it survives static destruction.
  static auto* state = new SystemState();
  return *state;
}

SystemState::SystemState(std::string sysRoot, std::string procRoot)
    : sysRoot_(std::move(sysRoot)), procRoot_(std::move(procRoot)) {}

std::string SystemState::pressureOf(const std::string& text) {
  auto some = average10(text, "some");
  if (!some) return "unknown";
  // Share of the last ten seconds in which tasks stalled on memory: all of them ("full") for
  // a tenth of the time is critical, some of them for a tenth is a warning.
  auto full = average10(text, "full");
  // full is checked first, so some 40 with full 25 is critical, while some 12.5 with full 2 is
  // only a warning.
  if (full && *full >= 10) return "critical";
  if (*some >= 10) return "warning";
  return "normal";
}

Value::Object SystemState::snapshot() const {
  bool mainsOnline = false, discharging = false;
  Value level;
  std::string supplies = sysRoot_ + "/class/power_supply";
  if (DIR* dir = opendir(supplies.c_str())) {
    std::vector<std::string> names;
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
    closedir(dir);
    // Sorted, so with several batteries the level of the last one by name is the one reported.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::string folder = supplies + "/" + name;
      std::string type = firstLine(folder + "/type");
      if (type == "Mains" || type == "USB") {
        // Any one mains or USB supply that is online counts as external power.
        if (number(folder + "/online").value_or(0) == 1) mainsOnline = true;
      } else if (type == "Battery") {
        // Batteries of attached devices (a mouse, headphones) say so in their scope.
        if (firstLine(folder + "/scope") == "Device") continue;
        if (firstLine(folder + "/status") == "Discharging") discharging = true;
        auto now = number(folder + "/energy_now");
        auto full = number(folder + "/energy_full");
        // If either energy file is missing or unreadable, both values come from the charge
        // counters instead.
        if (!now || !full) now = number(folder + "/charge_now"), full = number(folder + "/charge_full");
        // For example, energy 30 of 40 gives 0.75. A full value of 0 leaves the level null.
        if (now && full && *full > 0) level = *now / *full;
      }
    }
  }
  std::string profile = firstLine(sysRoot_ + "/firmware/acpi/platform_profile");
  auto pressure = velto::files::readBounded(procRoot_ + "/pressure/memory", 4096, false);
  // sysconf gives -1 on failure, which the check below turns into 0.
  long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
  return Value::Object{
      {"onBattery", discharging && !mainsOnline},
      {"batteryLevel", level},
      {"lowPowerMode", profile == "low-power"},
      {"memoryPressure",
       pressure.status == velto::files::ReadStatus::ok ? pressureOf(pressure.contents) : std::string("unknown")},
      {"physicalMemory", pages > 0 && pageSize > 0 ? double(pages) * double(pageSize) : 0.0},
  };
}

void SystemState::setChangeHandler(Handler handler) { handler_ = std::move(handler); }

void SystemState::start() {
  if (started_) return;
  started_ = true;
  last_ = snapshot();
  schedule();
}

void SystemState::schedule() {
  // alive is a copy of the shared pointer, so the block can still read the flag after the probe is
  // gone.
  dispatch::Queue::main().after(pollInterval, [this, alive = alive_] {
    if (*alive) poll();
  });
}

void SystemState::poll() {
  Value::Object now = snapshot();
  // Any field that differs, down to the battery level, counts as a change.
  if (!(now == last_)) {
    last_ = now;
    if (handler_) handler_(now);
  }
  schedule();
}

}  // namespace pages
