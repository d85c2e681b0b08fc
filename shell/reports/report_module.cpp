#include "shell/reports/report_module.h"

#include <cmath>

#include "shell/declarations.h"
#include "shell/reports/report_files.h"

namespace {

// The UI sees a failed gzip call as a rejection whose message names the failure.
template <typename F>
int64_t orReject(F f) {
  try {
    return f();
  } catch (const ReportFiles::Error& e) {
    throw modules::Exception("ERR_GZIP", ReportFiles::name(e.failure));
  }
}

}  // namespace

modules::ModuleDefinition ReportModule::definition() {
  modules::ModuleDefinition d;
  shell::DeclaredDefinition declared(shell::declarations::ReportNative(), d);
  declared.implement("draftDirectory", [] { return ReportFiles::draftDirectory(); })
      .implement("fileSize", [](std::string path) { return ReportFiles::size(path); })
      .implement("removeFile", [](std::string path) { ReportFiles::remove(path); })
      .implement("startRecording",
                 [](std::string, bool, std::string, std::optional<double>, std::optional<double>,
                    std::optional<double>) {
                   // No recorder can be made for a window yet.
                   return false;
                 })
      .implement("stopRecording", [] { return false; })
      .implement("cancelRecording", [] {})
      .implement("isRecording", [this] { return recording_.load(std::memory_order_acquire); })
      .implement("recordingThumbnail", [](std::string, std::string) { return false; })
      .implement("gzipFile",
                 [](std::string source, std::string destination, bool removeSource) {
                   int64_t written = orReject([&] { return ReportFiles::gzipFile(source, destination); });
                   if (removeSource) ReportFiles::remove(source);
                   return written;
                 })
      .implement("gzipText",
                 [](std::string text, std::string destination) {
                   return orReject([&] { return ReportFiles::gzipText(text, destination); });
                 })
      .implement("upload",
                 [](std::string, std::string, std::string, std::map<std::string, std::string>, std::string,
                    modules::Promise promise) {
                   velto::Value::Object result;
                   result.set("status", velto::Value(0));
                   result.set("body", velto::Value(""));
                   result.set("error", velto::Value("uploads are not available"));
                   promise.resolve(velto::Value(std::move(result)));
                 })
      .implement("cancelUploads", [] {})
      .implement("devRenderCost", [](std::string) { return std::vector<velto::Value::Object>{}; })
      .implement("devSnapshotPill",
                 [](std::string) { return std::optional<std::map<std::string, double>>{}; })
      .implement("devRecordingPages", [](std::string) { return std::vector<velto::Value::Object>{}; })
      .implement("devPlaceWindow", [](std::string, std::vector<double>) { return false; })
      .implement("devWindowServerAlpha", [](int64_t, double) { return false; })
      .implement("devPages", [](std::string) { return std::vector<velto::Value::Object>{}; });
  declared.finish();
  return d;
}
