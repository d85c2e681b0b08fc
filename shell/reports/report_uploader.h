// Sends one prepared report file per request to the URL the UI chose, unchanged, with the UI's
// method and headers, reporting the bytes sent as progress, and settles with the HTTP status and
// the start of the answer. Only https is spoken, plain http only to this machine's loopback
// address; the body must be a file below the report folders. Requests run on worker threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/value.h"

class ReportUploader {
 public:
  using Progress = std::function<void(const std::string& id, int64_t sent, int64_t total)>;
  using Done = std::function<void(velto::Value::Object result)>;

  explicit ReportUploader(Progress onProgress);
  ~ReportUploader();

  // Settles `done` once with {status, body, error}; never fails otherwise.
  void upload(const std::string& id, const std::string& url, const std::string& method,
              const std::map<std::string, std::string>& headers, const std::string& path, Done done);
  // Every running upload ends with error "cancelled".
  void cancelAll();

  // The answer's first 4096 bytes as text, each cut or invalid sequence one U+FFFD.
  static std::string bodyText(const std::string& bytes);
  // Whether the URL may be sent to: https anywhere, http only to a loopback address.
  static bool allowed(const std::string& url);

  static constexpr size_t kBodyLimit = 4096;

 private:
  struct Task;
  // The table outlives the uploader while requests still run.
  struct Table {
    std::mutex lock;
    std::map<uint64_t, std::shared_ptr<Task>> uploads;
    uint64_t next = 1;
  };
  Progress onProgress_;
  std::shared_ptr<Table> table_ = std::make_shared<Table>();
};
