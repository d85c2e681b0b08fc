// The local record of the UI's telemetry events: one JSON-lines file per UTC day in
// Telemetry/local of the data folder, kept within an age and a size budget, exported gzipped for a
// problem report or as one plain file in the downloads folder. Every write, prune, clear and
// export runs in call order on the serial queue "velto.telemetry-local"; completions run there.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TelemetryLocalStore {

struct Stats {
  int64_t bytes = 0;
  int64_t lines = 0;
  int64_t files = 0;
  int64_t droppedLines = 0;
  double pruneMs = 0;
};

struct Exported {
  std::string path;
  int64_t bytes = 0;
  int64_t lines = 0;
};

// What the store asks of the launch: an instance value ("downloadsDir") and whether the instance
// runs on its own data folder. host/module_list.cpp installs it; until then neither is set.
struct Host {
  std::function<std::optional<std::string>(const std::string& key)> instanceValue;
  std::function<bool()> isolated;
};
void install(Host host);

void append(const std::string& day, const std::string& text);
void appendNow(const std::string& day, const std::string& text);
void configure(int64_t maxBytes, int64_t keepDays);
void pruneAndMeasure(double now, std::function<void(Stats, std::vector<double>)> done);
void clear(std::function<void()> done);
void exportForReport(double since, std::function<void(std::optional<Exported>)> done);
void exportToDownloads(double now, std::function<void(std::optional<Exported>)> done);

// "yyyy-MM-dd" of a time in milliseconds since 1970, in UTC.
std::string utcDay(double milliseconds);
// The time of a line starting `{"at":` and digits; nothing otherwise.
std::optional<double> lineTime(std::string_view line);

}  // namespace TelemetryLocalStore

namespace TelemetryLocalStore::testing {
// Waits for everything queued so far, then puts the budgets and counters back as at launch.
void reset();
// Waits for everything queued so far.
void drain();
}  // namespace TelemetryLocalStore::testing
