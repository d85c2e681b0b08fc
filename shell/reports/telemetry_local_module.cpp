/*
 * Builds the module's definition by binding each declared native method to a TelemetryLocalStore
 * call. The methods that take no promise (append, appendNow, configure) only forward their
 * arguments. Each of the others takes a promise and resolves it from the store's completion
 * callback, so the answer arrives after the store's queue has done the work. A failed export
 * resolves with null, so no path here rejects a promise.
 */
#include "shell/reports/telemetry_local_module.h"

#include "shell/declarations.h"
#include "shell/reports/telemetry_local_store.h"

namespace {

// Shared by both exports: a missing result resolves with null, otherwise with an object of the
// file's path, its byte size and its line count.
std::function<void(std::optional<TelemetryLocalStore::Exported>)> settleExport(modules::Promise promise) {
  return [promise](std::optional<TelemetryLocalStore::Exported> exported) {
    if (!exported) {
      promise.resolve(nullptr);
      return;
    }
    velto::Value::Object o;
    o.set("path", velto::Value(exported->path));
    o.set("bytes", velto::Value(exported->bytes));
    o.set("lines", velto::Value(exported->lines));
    promise.resolve(velto::Value(std::move(o)));
  };
}

}  // namespace

modules::ModuleDefinition TelemetryLocalModule::definition() {
  modules::ModuleDefinition d;
  // The implement calls chain on `declared`, and finish() is called only once all of them are
  // registered, before `d` is returned.
  shell::DeclaredDefinition declared(shell::declarations::TelemetryLocalNative(), d);
  declared.implement("append", [](std::string day, std::string text) { TelemetryLocalStore::append(day, text); })
      .implement("appendNow", [](std::string day, std::string text) { TelemetryLocalStore::appendNow(day, text); })
      .implement("configure",
                 [](int64_t maxBytes, int64_t keepDays) { TelemetryLocalStore::configure(maxBytes, keepDays); })
      .implement("prune",
                 [](double now, modules::Promise promise) {
                   // The resolved object holds the prune's counts plus the write timings gathered
                   // since the previous prune, as an array of milliseconds.
                   TelemetryLocalStore::pruneAndMeasure(
                       now, [promise](TelemetryLocalStore::Stats stats, std::vector<double> writeMs) {
                         velto::Value::Object o;
                         o.set("bytes", velto::Value(stats.bytes));
                         o.set("lines", velto::Value(stats.lines));
                         o.set("files", velto::Value(stats.files));
                         o.set("droppedLines", velto::Value(stats.droppedLines));
                         o.set("pruneMs", velto::Value(stats.pruneMs));
                         velto::Value::Array samples;
                         for (double ms : writeMs) samples.push_back(velto::Value(ms));
                         o.set("writeMs", velto::Value(std::move(samples)));
                         promise.resolve(velto::Value(std::move(o)));
                       });
                 })
      .implement("clear", [](modules::Promise promise) { TelemetryLocalStore::clear([promise] { promise.resolve(); }); })
      .implement("exportForReport",
                 [](double since, modules::Promise promise) {
                   // Only this export and the downloads one below resolve with an object or null;
                   // clear resolves with no value.
                   TelemetryLocalStore::exportForReport(since, settleExport(promise));
                 })
      .implement("exportToDownloads", [](double now, modules::Promise promise) {
        TelemetryLocalStore::exportToDownloads(now, settleExport(promise));
      });
  declared.finish();
  return d;
}
